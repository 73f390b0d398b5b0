#pragma once
// The tree below the runtime root ("QuorvelRuntime" in the data root), and
// the one rule that turns a game or release id into a folder or file name.
// Every path of an installation, a game's user data or a play session is
// computed here, so that one id always lands in one folder:
//
//   Installations/<g>/state.json                 the game's InstallationState
//   Installations/<g>/runtime/staging/...        releases being assembled
//   Installations/<g>/runtime/managed/<r>        verified files of release r
//   Installations/<g>/containers/<r>.qvl         container release r came from
//   Installations/<g>/manifests/<r>.manifest.json  cached release manifest
//   Installations/<g>/container.qvl              latest installed container
//   Installations/<g>/session.lock               held while the game plays
//   Installations/<g>.lock                       held while an operation changes <g>
//                                                (a claim's lock file: claim.hpp)
//   UserData/<g>/{saves,persistent,preferences,logs}
//   Sessions/s_<24 hex digits>                   one play session's files
//   Sessions/s_<24 hex digits>.lock              held while that session runs
//
// <g> and <r> are the path_safe_id forms of the game and release ids. The
// path functions only compute; they touch nothing and never fail.

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

// The id as one path component: ASCII letters, digits and '-' kept, every
// other character (a Unicode scalar value, or one ill-formed UTF-8 sequence)
// replaced by one '_'. Nothing is trimmed, so the empty id stays empty.
std::string path_safe_id(std::string_view id);

std::filesystem::path installations_dir(const std::filesystem::path& runtime_root);
std::filesystem::path sessions_dir(const std::filesystem::path& runtime_root);

std::filesystem::path user_data_dir(const std::filesystem::path& runtime_root, std::string_view game_id);
std::filesystem::path installation_dir(const std::filesystem::path& runtime_root, std::string_view game_id);
// installation_dir / "runtime": the staging and managed folders, removed as a whole.
std::filesystem::path installation_runtime_dir(const std::filesystem::path& runtime_root, std::string_view game_id);
std::filesystem::path staging_root_dir(const std::filesystem::path& runtime_root, std::string_view game_id);
std::filesystem::path managed_release_dir(const std::filesystem::path& runtime_root, std::string_view game_id,
                                          std::string_view release_id);
std::filesystem::path cached_container_path(const std::filesystem::path& runtime_root, std::string_view game_id,
                                            std::string_view release_id);
std::filesystem::path cached_manifest_path(const std::filesystem::path& runtime_root, std::string_view game_id,
                                           std::string_view release_id);
std::filesystem::path installation_container_path(const std::filesystem::path& runtime_root, std::string_view game_id);
std::filesystem::path installation_state_path(const std::filesystem::path& runtime_root, std::string_view game_id);
// installation_dir / "session.lock": held for as long as a session of the game runs.
std::filesystem::path game_session_lock_path(const std::filesystem::path& runtime_root, std::string_view game_id);
// "Installations/<g>.lock", beside installation_dir: held for as long as an
// install, update, rollback or removal of its "runtime" folder runs.
std::filesystem::path installation_lock_path(const std::filesystem::path& runtime_root, std::string_view game_id);

// Creates "saves", "persistent", "preferences" and "logs" in the game's user
// data folder, in that order, each with its missing parents, and returns the
// user data folder. The first folder that cannot be created fails with Io;
// those created before it stay.
RuntimeResult<std::filesystem::path> ensure_user_data_dirs(const std::filesystem::path& runtime_root,
                                                           std::string_view game_id);

}  // namespace quorvel::runtime
