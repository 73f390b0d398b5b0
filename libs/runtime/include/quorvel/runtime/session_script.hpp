#pragma once
// The Ren'Py script that a play session puts into the game, so that the game
// keeps its saves in the launcher's saves folder for that game.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::runtime {

// One init block at priority 9999 that defines _qvl_bind_savedir and calls
// it: it takes the folder from QUORVEL_SAVE_DIR (nothing to do when unset or
// empty), creates it, copies the game's own saves there once (only while the
// target holds no ".save" file; "*.save" and "persistent", never over an
// existing name), points Ren'Py's save location at it and reloads the
// persistent data from it: Ren'Py read that data from the game's own folder
// at start, so the bound folder's "persistent.new", else "persistent", is
// loaded with renpy.persistent.load (which takes the file's name, in Ren'Py 7
// and 8) and its fields replace those of the game's persistent object in
// place, over the defaults of init code, with the preferences they carry.
// Every step that can fail is guarded on its own, so the game starts
// whatever happens. Python 2 and 3 alike. Always the same text.
std::string build_session_script();

// Where the script goes in a materialised release: "renpy/common" when the
// release has that folder and a "game" folder, else "game" when it has one,
// else nowhere. The suffix is 8 hexadecimal digits drawn per session.
std::optional<std::filesystem::path> session_script_path(const std::filesystem::path& session_folder,
                                                         std::string_view suffix);

}  // namespace quorvel::runtime
