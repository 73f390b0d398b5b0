#pragma once
// The launcher's start, up to the managed context: the data root, the local
// platform keys, the runtime root and the clean-up of what an earlier run
// left in it. No step fails but a failing random source (fatal): folders
// that cannot be made and a key file that cannot be written are left for
// the later operations to report.

#include <filesystem>

#include "quorvel/launcher/context.hpp"
#include "quorvel/launcher/data_root.hpp"

namespace quorvel::launcher {

// Creates the data root with its parents, loads or creates the keys, creates
// the runtime root, removes every stale session folder, every
// installation's "runtime" folder (its verified release files) and the
// temporary files that writes cut short by a kill left behind, and builds
// the context.
ManagedPlatformContext prepare_platform_context(const std::filesystem::path& data_root);

}  // namespace quorvel::launcher
