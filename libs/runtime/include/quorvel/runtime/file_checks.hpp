#pragma once
// What a path names, asked the way the runtime asks it: links followed, and
// any failure of the query taken as "nothing readable there".

#include <sys/stat.h>

#include <filesystem>

namespace quorvel::runtime {

inline bool has_metadata(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline bool is_existing_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool is_existing_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace quorvel::runtime
