#pragma once
// The temporary files that a killed writer leaves below the runtime root:
// "state.json", the cached manifests and the kept containers are replaced
// through temporary files of their own (base/atomic_file.hpp), which a kill
// between writing and renaming leaves behind. No reader takes them for
// data; this clean-up keeps them from piling up.

#include <filesystem>

namespace quorvel::runtime {

// Removes the abandoned temporary files of every installation folder (a
// folder, not a link, under "Installations") and of its "containers" and
// "manifests" folders. Temporary files whose writer still runs stay; every
// failure is ignored.
void remove_abandoned_temporaries(const std::filesystem::path& runtime_root);

}  // namespace quorvel::runtime
