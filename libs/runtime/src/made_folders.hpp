#pragma once
// Folders made for something that is then given up: noted before they are
// made, taken back afterwards where nothing else came into them.

#include <filesystem>
#include <system_error>
#include <vector>

namespace quorvel::runtime {

// The folders above path that do not exist yet, innermost first.
inline std::vector<std::filesystem::path> missing_parents(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path folder = path.parent_path();
         !folder.empty() && !std::filesystem::exists(folder, ec) && !ec; folder = folder.parent_path())
        missing.push_back(folder);
    return missing;
}

// Takes those folders back where nothing else came into them meanwhile.
inline void remove_if_empty(const std::vector<std::filesystem::path>& folders) {
    std::error_code ec;
    for (const auto& folder : folders)
        if (!std::filesystem::remove(folder, ec)) return;
}

}  // namespace quorvel::runtime
