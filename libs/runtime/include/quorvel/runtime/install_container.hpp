#pragma once
// Installing a game from a signed container file on the local disk.

#include <filesystem>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/runtime/error.hpp"
#include "quorvel/runtime/installation_state.hpp"

namespace quorvel::runtime {

// Checks the container against the trusted platform key, extracts it into a
// staging folder and moves that into the game's managed folder, keeps a copy
// of the container (per release and as "container.qvl") and of the signed
// manifest, creates the user data folders, and records the release as the
// game's active release. The previous active release, when it differs,
// becomes previous_release_id.
//
// Until "state.json" is written the game's active release is unchanged; a
// failure before the managed folder is replaced leaves it as it was (an
// extraction failure removes its staging folder), a later one leaves the new
// managed folder and the copies written so far.
RuntimeResult<InstallationState> install_container(const std::filesystem::path& runtime_root,
                                                   const std::filesystem::path& container_path,
                                                   const base::Ed25519PublicKey& trusted_key, const base::Key32& kek);

// Whether two paths name the same file as written: equal component by
// component, where separators and "." components do not count; links and
// ".." are not resolved.
bool same_path_as_written(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quorvel::runtime
