/*
 * Supplies a Ren'Py script that binds a running game to the save folder named in QUORVEL_SAVE_DIR,
 * and works out where in a session folder that script belongs. The script text is the same for
 * every session: the target folder reaches it through the environment when the game runs. Neither
 * function writes a file, so the caller has to put the text at the returned path.
 */
#include "quorvel/runtime/session_script.hpp"

#include <fmt/format.h>

#include "quorvel/runtime/file_checks.hpp"

namespace quorvel::runtime {

// The order of the script's steps matters. The old config.savedir is read as the copy source
// before it is overwritten, and the copy comes before both the scan and the persistent load so
// that these find the copied files. Each step catches its own exceptions, so a failed step does
// not keep the game from starting.
std::string build_session_script() {
    // The raw string ends at the first closing parenthesis followed by a double quote, so the
    // Python text must not contain that pair.
    return R"(init 9999 python:
    def _qvl_bind_savedir():
        import os

        target = os.environ.get("QUORVEL_SAVE_DIR")
        if not target:
            return

        try:
            if not os.path.isdir(target):
                os.makedirs(target)
        except Exception:
            return

        # Saves the game kept in its own folder come along once, into an
        # empty target, without replacing anything already there.
        try:
            source = getattr(config, "savedir", None)
            if source and os.path.isdir(source):
                def _qvl_key(path):
                    return os.path.normcase(os.path.abspath(path))

                has_saves = any(name.endswith(".save") for name in os.listdir(target))
                if _qvl_key(source) != _qvl_key(target) and not has_saves:
                    import shutil

                    for name in os.listdir(source):
                        if not (name.endswith(".save") or name == "persistent"):
                            continue
                        origin = os.path.join(source, name)
                        copy = os.path.join(target, name)
                        if not os.path.isfile(origin) or os.path.exists(copy):
                            continue
                        try:
                            shutil.copy2(origin, copy)
                        except Exception:
                            pass
        except Exception:
            pass

        try:
            config.savedir = target
            import renpy.savelocation as _qvl_sl
            location = _qvl_sl.FileLocation(target)
            renpy.loadsave.location = location
            if hasattr(location, "scan"):
                location.scan()
        except Exception:
            pass

        # Ren'Py loaded its persistent data from the game's own folder when
        # it started. The bound folder's data replaces it field by field,
        # over the defaults that init code has set since, and is read the
        # way Ren'Py reads it at start: "persistent.new" first, then
        # "persistent".
        try:
            data = None
            for name in ("persistent.new", "persistent"):
                data = renpy.persistent.load(os.path.join(target, name))
                if data is not None:
                    break
            if data is not None:
                current = renpy.game.persistent
                backup = getattr(renpy.persistent, "backup", None)
                keep = getattr(renpy.persistent, "safe_deepcopy", None)
                for field, value in vars(data).items():
                    setattr(current, field, value)
                    # Loaded, not changed by the game.
                    if backup is not None and keep is not None:
                        backup[field] = keep(value)
                renpy.game.preferences = current._preferences
                renpy.store._preferences = current._preferences
        except Exception:
            pass

    _qvl_bind_savedir()
)";
}

// Checks folders only and creates nothing. The suffix goes into the file name unchanged: "ab"
// gives 000qvl_sys_ab.rpy or 00_qvl_sys_ab.rpy.
std::optional<std::filesystem::path> session_script_path(const std::filesystem::path& session_folder,
                                                         std::string_view suffix) {
    const auto common = session_folder / "renpy" / "common";
    const auto game = session_folder / "game";
    // The common folder counts only beside a game folder; renpy/common alone gives nullopt.
    if (is_existing_directory(common) && is_existing_directory(game))
        return common / fmt::format("000qvl_sys_{}.rpy", suffix);
    if (is_existing_directory(game)) return game / fmt::format("00_qvl_sys_{}.rpy", suffix);
    return std::nullopt;
}

}  // namespace quorvel::runtime
