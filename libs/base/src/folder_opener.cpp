/*
 * Opens and stats files relative to a held descriptor of their folder, so that a run of paths in
 * one folder resolves the folder's path once. Only the latest folder is held, and when it cannot
 * be used the full path is taken instead.
 */
#include "quorvel/base/folder_opener.hpp"

#include <fcntl.h>

#include <cerrno>

namespace quorvel::base {

int FolderOpener::folder_of(const std::string& text, const char*& name) {
    const std::size_t slash = text.rfind('/');
    // A bare name, or one ending in '/', is left to the full path.
    if (slash == std::string::npos || slash + 1 == text.size()) return -1;
    name = text.c_str() + slash + 1;
    // "/a/b" gives folder "/a" and name "b"; "/b" gives folder "/".
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash);
    if (!folder_.is_open() || folder != folder_path_) {
        // Closed first, so that a failed open leaves no old descriptor under the new path and the
        // next call tries again.
        folder_ = File();
        folder_path_.assign(folder);
        const int fd = ::open(folder_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        folder_ = File::adopt(fd);
    }
    return folder_.fd();
}

IoResult<File> FolderOpener::open_read(const std::filesystem::path& path) {
    const char* name = nullptr;
    const int folder = folder_of(path.native(), name);
    if (folder < 0) return File::open_read(path);
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return File::adopt(fd);
}

int FolderOpener::stat(const std::filesystem::path& path, struct stat& st) {
    const char* name = nullptr;
    const int folder = folder_of(path.native(), name);
    if (folder < 0) return ::stat(path.c_str(), &st);
    return ::fstatat(folder, name, &st, 0);
}

}  // namespace quorvel::base
