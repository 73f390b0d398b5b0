/*
 * Clears leftover temporary files from each installation's folder and from its "containers" and
 * "manifests" folders, as best effort that returns no result.
 */
#include "quorvel/runtime/abandoned_files.hpp"

#include <system_error>
#include <vector>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

void remove_abandoned_temporaries(const fs::path& runtime_root) {
    std::error_code ec;
    fs::directory_iterator it(installations_dir(runtime_root), ec);
    if (ec) return;
    std::vector<fs::path> installations;
    // symlink_status does not follow links, so a linked folder is skipped, as are lock files.
    // Folders are collected first and cleaned after the listing ends.
    for (; it != fs::directory_iterator(); it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) installations.push_back(it->path());
    for (const auto& installation : installations) {
        base::remove_abandoned_temporaries(installation);
        base::remove_abandoned_temporaries(installation / "containers");
        base::remove_abandoned_temporaries(installation / "manifests");
    }
}

}  // namespace quorvel::runtime
