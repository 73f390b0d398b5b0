#pragma once
// The files of a synthetic build as the container writer takes them from
// the compiler: sorted by relative path; the launcher scripts are flagged
// executable.

#include <algorithm>
#include <filesystem>
#include <vector>

#include "quorvel/format/records.hpp"

namespace quorvel::bench {

inline std::vector<format::CollectedFile> collect_files(const std::filesystem::path& root) {
    std::vector<format::CollectedFile> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto relative = std::filesystem::relative(entry.path(), root).generic_string();
        files.push_back({relative, entry.path(), format::FileCategory::other, relative.ends_with(".sh")});
    }
    std::ranges::sort(files, {}, &format::CollectedFile::relative_path);
    return files;
}

}  // namespace quorvel::bench
