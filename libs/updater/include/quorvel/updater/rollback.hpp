#pragma once
// Rolling a game back to its previous release: only "state.json" changes.

#include <filesystem>
#include <string_view>

#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/error.hpp"

namespace quorvel::updater {

// Checks the previous release's managed folder against its cached manifest,
// then swaps the active and previous releases in the state, takes the entry
// point, package root hash, total size and file count from that manifest and
// writes the state; game_name, platform, distribution_id and installed_at
// stay. NoPreviousRelease (the id as given) when the state names none; the
// failures of reading, checking and writing the state as Runtime.
UpdaterResult<runtime::InstallationState> rollback_release(const std::filesystem::path& runtime_root,
                                                           std::string_view game_id);

}  // namespace quorvel::updater
