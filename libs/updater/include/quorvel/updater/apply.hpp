#pragma once
// Applying a signed release manifest to a game, installed or not: the
// signature checked, the update planned against the installed release, every
// file assembled and proven in a staging folder from the chunks the installed
// release can still give and from the shared chunk store, the staging folder
// promoted to the release's managed folder, the manifest cached and the new
// installation state written.

#include <filesystem>
#include <optional>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/error.hpp"
#include "quorvel/updater/plan.hpp"

namespace quorvel::updater {

struct ApplyOptions {
    // When present, the block must be signed by exactly this key; otherwise
    // the key it names itself.
    std::optional<base::Ed25519PublicKey> pinned_signer = std::nullopt;
    // Opens the chunks of the container kept for the installed release.
    const base::Key32* container_key = nullptr;
    // The release's data-encryption key, for every chunk from the store.
    const base::Key32* data_key = nullptr;
    // Worker threads for the assembly; 0 picks the hardware's count.
    std::size_t workers = 0;
};

struct AppliedRelease {
    runtime::InstallationState state;
    UpdatePlan plan;
};

// Failures end the apply at once and undo nothing, but for the staging
// folder, which is removed when a stored chunk or an assembled file fails its
// hash. A manifest whose game_id or release_id is empty is refused before
// anything is written: such an id would name the game's or the releases'
// parent folder.
UpdaterResult<AppliedRelease> apply_release_manifest(const std::filesystem::path& runtime_root,
                                                     const format::AuthenticationBlock& block,
                                                     const std::filesystem::path& chunk_store,
                                                     const ApplyOptions& options = {});

}  // namespace quorvel::updater
