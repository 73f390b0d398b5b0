#pragma once
// The play session: an installed game played once from a fresh session
// folder. Its release is materialised from the shared chunk store (every
// chunk and every file proven on the way), the save-binding script is put
// into the game, the entry executable runs with the game's saves folder in
// its environment, its output is captured, a session log is written and the
// folder is removed again. Nothing of a session is kept for the next one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/secret.hpp"
#include "quorvel/json/reader.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/error.hpp"
#include "quorvel/runtime/saves_watcher.hpp"

namespace quorvel::runtime {

struct SessionReport {
    std::string game_id;
    std::string release_id;
    std::filesystem::path executable_path;  // the program started, inside the session folder, gone by now
    std::filesystem::path save_directory;
    std::filesystem::path log_file_path;  // also when the log could not be written
    // The exit status; a game ended by signal N reports 128 + N.
    std::optional<std::int32_t> exit_code;
    bool crashed = false;  // an exit code other than 0
    // The game's output as UTF-8, ill-formed sequences as U+FFFD. (glibc's
    // stdout and stderr macros name themselves, so the members may too.)
    std::string stdout;
    std::string stderr;

    friend bool operator==(const SessionReport&, const SessionReport&) = default;
};

struct SessionOptions {
    // Worker threads for the materialisation; 0 picks the hardware's count.
    std::size_t workers = 0;
};

// Plays the game once and blocks until it has exited and its session folder
// is gone. Every id after the state comes from the state: the game id, the
// active release and its entry point. A game whose session is still running
// (in this process or in another launcher, or a game whose launcher died
// while it played) is refused at once with AlreadyRunning: the game is given
// the locks of its claim and of its session folder (as descriptors 3 and 4,
// where the file system has locks) and holds them until it ends, as does
// whatever it starts and hands them to. A claim whose lock file cannot be
// opened or locked refuses the launch as well, with LockFailed. Paths in the
// report are absolute.
// A Windows entry point is started through the release's Linux launcher
// (entry_program); without one the launch fails before anything is
// materialised. A chunk missing from the store is taken from the container
// the release was installed from, when the game keeps one (an install from a
// container file puts nothing into the store). The notifier is called once
// the game has started; a session that ends before releases it uncalled. The
// session ends with the game's own process, not with helpers that outlive
// it. A game that exits with any code is a success.
RuntimeResult<SessionReport> launch_session(const std::filesystem::path& runtime_root, std::string_view game_id,
                                            const std::filesystem::path& chunk_store, const base::Key32* data_key,
                                            const std::vector<std::string>& arguments, GameRunningNotifier notifier,
                                            const SessionOptions& options = {});

// The failure of a launch whose active release has no cached manifest (not
// an existing regular file): "cached release manifest is missing; reinstall
// the game from Library" as an Integrity failure.
RuntimeError missing_cached_manifest();

// The session log's text: a header with the ids, the saves folder, the exit
// code and whether the game crashed, then the game's output and errors.
std::string session_log_text(const SessionReport& report);

// The compact object, keys in field order. A path that is not valid UTF-8
// fails with "path contains invalid UTF-8 characters" before anything is
// written.
json::Status session_report_to_json(const SessionReport& report, json::Writer& writer);

}  // namespace quorvel::runtime
