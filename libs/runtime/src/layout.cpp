/*
 * Defines where the runtime's files lie under its root folder. Ids become path parts through
 * path_safe_id, and the functions build on one another by joining names, so a change to one moves
 * what lies below it. Apart from ensure_user_data_dirs, they only compute paths and do not touch
 * the disk.
 */
#include "quorvel/runtime/layout.hpp"

#include <fmt/format.h>

#include <system_error>

#include "quorvel/base/utf8.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

// Keeps ASCII letters, digits and '-' and turns every other character into '_', so "my.game é"
// becomes "my_game__". No '/' or '.' comes through, so an id cannot add a path level or name "..".
// Folders already on disk were named by these rules; changing them would leave existing
// installations where the runtime no longer looks.
std::string path_safe_id(std::string_view id) {
    // The lossy form has one scalar per character of the id, and one U+FFFD
    // per ill-formed sequence; each non-ASCII scalar becomes one '_'.
    const std::string text = base::is_valid_utf8(id) ? std::string(id) : base::lossy_utf8(id);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte of the scalar just replaced
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        out.push_back(keep ? c : '_');
    }
    return out;
}

fs::path installations_dir(const fs::path& runtime_root) { return runtime_root / "Installations"; }

fs::path sessions_dir(const fs::path& runtime_root) { return runtime_root / "Sessions"; }

fs::path user_data_dir(const fs::path& runtime_root, std::string_view game_id) {
    return runtime_root / "UserData" / path_safe_id(game_id);
}

fs::path installation_dir(const fs::path& runtime_root, std::string_view game_id) {
    return installations_dir(runtime_root) / path_safe_id(game_id);
}

fs::path installation_runtime_dir(const fs::path& runtime_root, std::string_view game_id) {
    return installation_dir(runtime_root, game_id) / "runtime";
}

fs::path staging_root_dir(const fs::path& runtime_root, std::string_view game_id) {
    return installation_runtime_dir(runtime_root, game_id) / "staging";
}

fs::path managed_release_dir(const fs::path& runtime_root, std::string_view game_id, std::string_view release_id) {
    return installation_runtime_dir(runtime_root, game_id) / "managed" / path_safe_id(release_id);
}

fs::path cached_container_path(const fs::path& runtime_root, std::string_view game_id, std::string_view release_id) {
    return installation_dir(runtime_root, game_id) / "containers" / fmt::format("{}.qvl", path_safe_id(release_id));
}

fs::path cached_manifest_path(const fs::path& runtime_root, std::string_view game_id, std::string_view release_id) {
    return installation_dir(runtime_root, game_id) / "manifests" /
           fmt::format("{}.manifest.json", path_safe_id(release_id));
}

fs::path installation_container_path(const fs::path& runtime_root, std::string_view game_id) {
    return installation_dir(runtime_root, game_id) / "container.qvl";
}

fs::path installation_state_path(const fs::path& runtime_root, std::string_view game_id) {
    return installation_dir(runtime_root, game_id) / "state.json";
}

fs::path game_session_lock_path(const fs::path& runtime_root, std::string_view game_id) {
    return installation_dir(runtime_root, game_id) / "session.lock";
}

fs::path installation_lock_path(const fs::path& runtime_root, std::string_view game_id) {
    // For "demo" this is "Installations/demo.lock", beside the folder "demo" and not in it.
    // path_safe_id never yields a '.', so no game's folder can take that name, and
    // list_installations passes over it because it is not a directory.
    return installations_dir(runtime_root) / (path_safe_id(game_id) + ".lock");
}

// Folders that exist already are left as they are, so this can run on each install. User data lies
// outside "Installations", so replacing a release does not touch it.
RuntimeResult<fs::path> ensure_user_data_dirs(const fs::path& runtime_root, std::string_view game_id) {
    fs::path root = user_data_dir(runtime_root, game_id);
    for (const char* name : {"saves", "persistent", "preferences", "logs"}) {
        std::error_code ec;
        fs::create_directories(root / name, ec);
        if (ec) return io_failure(base::IoError::from_error_code(ec));
    }
    return root;
}

}  // namespace quorvel::runtime
