#pragma once
// Rolling a game back to its previous release: only "state.json" changes.

#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/error.hpp"

namespace quorvel::updater {

// Checks the previous release, then swaps the active and previous releases in
// the state, takes the entry point, package root hash, total size and file
// count from the previous release's cached manifest and writes the state;
// game_name, platform, distribution_id and installed_at stay.
// NoPreviousRelease (the id as given) when the state names none; the
// failures of reading, checking and writing the state as Runtime.
//
// The check is verify_managed_release of the previous release's managed
// folder. That folder lives only until the next start or the next update
// from a release manifest, while play sessions never use it: they take the
// release's chunks from the shared chunk store. So when a chunk store is
// given and the managed folder is gone, the previous release is checked the
// way a session would take it instead (verify_release_chunks), and a game
// can go back to its previous release after a restart or an update too.
UpdaterResult<runtime::InstallationState> rollback_release(
    const std::filesystem::path& runtime_root, std::string_view game_id,
    const std::optional<std::filesystem::path>& chunk_store = std::nullopt);

}  // namespace quorvel::updater
