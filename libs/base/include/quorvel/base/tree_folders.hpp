#pragma once
// Files created below one root folder by their relative paths, the folders
// on the way made where missing one level at a time, each relative to the
// folder above it. Nothing limits the depth but the system (creating a long
// chain of missing folders by full paths gives up after 1,000 levels in
// libstdc++), no file costs the lookup of its full path, and the folder of
// the last file stays open for the files that follow in it.

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"

namespace quorvel::base {

// Makes the folder and every missing folder above it, one level at a time.
// An existing folder is fine; a file in the way fails with "Not a directory".
IoResult<void> make_folders(const std::filesystem::path& path);

class TreeFolders {
public:
    // Opens root, making it and the folders above it first.
    static IoResult<TreeFolders> open(const std::filesystem::path& root);

    // Creates the file at `relative` (plain names joined by '/', none of them
    // empty, "." or ".."), or empties the file that is there, for writing;
    // its missing folders are made first.
    IoResult<File> create_file(std::string_view relative);
    // Removes the file at `relative`; a failure is ignored.
    void remove_file(std::string_view relative);

private:
    explicit TreeFolders(File root) : root_(std::move(root)) {}
    // The open folder that holds `relative`'s last name.
    IoResult<int> folder_of(std::string_view folder);

    File root_;
    std::string cached_path_;  // relative path of the cached folder
    File cached_;
};

}  // namespace quorvel::base
