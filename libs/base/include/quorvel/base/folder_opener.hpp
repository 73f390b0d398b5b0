#pragma once
// Files opened and looked at by full path through the last folder opened:
// consecutive files of one folder (a sorted list of a build's files) cost a
// lookup of their own name each, not a walk of the whole path. What the
// system answers is what it answers for the full path: where the folder
// cannot be opened, or the path names no file inside a folder, the full
// path is used as given.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"

namespace quorvel::base {

class FolderOpener {
public:
    // As File::open_read(path).
    IoResult<File> open_read(const std::filesystem::path& path);
    // As ::stat(path, &st): 0, or -1 with errno set.
    int stat(const std::filesystem::path& path, struct stat& st);

private:
    // The open folder of path and the name inside it (null-terminated, a
    // suffix of the path's text); -1 when the full path is to be used.
    int folder_of(const std::string& text, const char*& name);

    std::string folder_path_;
    File folder_;
};

}  // namespace quorvel::base
