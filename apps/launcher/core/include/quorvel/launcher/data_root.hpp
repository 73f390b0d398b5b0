#pragma once
// The data root: the one folder under which everything that outlives a run
// lies (the key bundle, the runtime root, the shared chunk store and release
// trees, the compiled containers). It is chosen anew at every start from the
// working folder and the environment; nothing records the choice.
//
//   local-platform-keys.json                      the PersistedKeyBundle
//   QuorvelRuntime/                               the runtime root
//   r2-staging/shared-chunks/<hash>.chunk         the shared chunk store
//   r2-staging/games/<g>/releases/<r>/manifest.json  published release trees
//   compiled-packages/<g>_<r>.qvl                 containers of the compile command

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::launcher {

inline constexpr std::string_view kPortableFolderName = ".quorvel-local";
inline constexpr std::string_view kPerUserFolderName = "Quorvel";
inline constexpr std::string_view kKeyBundleFileName = "local-platform-keys.json";
inline constexpr std::string_view kRuntimeFolderName = "QuorvelRuntime";

// What the choice of the data root looks at, read once from the process.
struct StartupEnvironment {
    std::optional<std::filesystem::path> working_dir;  // nothing when it cannot be read
    std::optional<std::string> xdg_data_home;          // raw bytes, as the environment holds them
    std::optional<std::string> home;
};

StartupEnvironment read_startup_environment();

// The per-user data folder of this platform: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share when HOME is set and not empty; each
// must be valid UTF-8 to count. Nothing when neither serves.
std::optional<std::filesystem::path> per_user_data_dir(const StartupEnvironment& environment);

// ".quorvel-local" in the working folder (or in "." when that cannot be
// read) when that names an existing folder; else "Quorvel" in the per-user
// data folder; else the ".quorvel-local" path anyway. Looks at the disk only
// to test the portable folder; creates nothing.
std::filesystem::path choose_data_root(const StartupEnvironment& environment);

std::filesystem::path runtime_root_of(const std::filesystem::path& data_root);
std::filesystem::path key_bundle_path(const std::filesystem::path& data_root);
std::filesystem::path publishing_root(const std::filesystem::path& data_root);  // "r2-staging"
std::filesystem::path shared_chunk_dir(const std::filesystem::path& data_root);
std::filesystem::path compiled_packages_dir(const std::filesystem::path& data_root);

}  // namespace quorvel::launcher
