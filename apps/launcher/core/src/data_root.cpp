/*
 * Chooses the folder the launcher keeps its data in and builds the paths below it. The environment
 * is first read into a plain value, and the choice is made from that value plus one look at the
 * disk, so a caller can pass in an environment of its own. A portable folder that exists under the
 * working directory wins, then the per-user folder, then the portable path even though it is not
 * there yet. Nothing here creates a folder.
 */
#include "quorvel/launcher/data_root.hpp"

#include <cstdlib>
#include <system_error>

#include "quorvel/base/utf8.hpp"

namespace quorvel::launcher {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> environment_variable(const char* name) {
    // The text is copied at once, because a later change to the environment may invalidate the
    // pointer.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// A variable that the per-user folder may be taken from: set, not empty, UTF-8.
std::optional<fs::path> usable(const std::optional<std::string>& value) {
    if (!value || value->empty() || !base::is_valid_utf8(*value)) return std::nullopt;
    return fs::path(*value);
}

}  // namespace

StartupEnvironment read_startup_environment() {
    StartupEnvironment environment;
    std::error_code error;
    fs::path working = fs::current_path(error);
    // On failure the field stays unset, and choose_data_root falls back to ".".
    if (!error) environment.working_dir = std::move(working);
    environment.xdg_data_home = environment_variable("XDG_DATA_HOME");
    environment.home = environment_variable("HOME");
    return environment;
}

std::optional<fs::path> per_user_data_dir(const StartupEnvironment& environment) {
    // The base-directory convention: an empty or relative XDG_DATA_HOME is
    // not a setting and the default below HOME applies.
    if (auto data_home = usable(environment.xdg_data_home); data_home && data_home->is_absolute()) return data_home;
    if (auto home = usable(environment.home)) return *home / ".local" / "share";
    return std::nullopt;
}

fs::path choose_data_root(const StartupEnvironment& environment) {
    const fs::path working = environment.working_dir.value_or(fs::path("."));
    fs::path portable = working / kPortableFolderName;
    std::error_code error;
    // With the error code given, a missing or unreadable path counts as no portable folder instead
    // of throwing.
    if (fs::is_directory(portable, error)) return portable;
    if (auto per_user = per_user_data_dir(environment)) return *per_user / kPerUserFolderName;
    return portable;
}

fs::path runtime_root_of(const fs::path& data_root) { return data_root / kRuntimeFolderName; }
fs::path key_bundle_path(const fs::path& data_root) { return data_root / kKeyBundleFileName; }
fs::path publishing_root(const fs::path& data_root) { return data_root / "r2-staging"; }
fs::path shared_chunk_dir(const fs::path& data_root) { return publishing_root(data_root) / "shared-chunks"; }
fs::path compiled_packages_dir(const fs::path& data_root) { return data_root / "compiled-packages"; }

}  // namespace quorvel::launcher
