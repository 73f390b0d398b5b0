#pragma once
// Files created below one root folder by their relative paths, the folders
// on the way made where missing one level at a time, each relative to the
// folder above it. Nothing limits the depth but the system (creating a long
// chain of missing folders by full paths gives up after 1,000 levels in
// libstdc++), no file costs the lookup of its full path, and the folder of
// the last file stays open for the files that follow in it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"

namespace quorvel::base {

// Makes the folder and every missing folder above it, one level at a time.
// An existing folder is fine; a file in the way fails with "Not a directory".
IoResult<void> make_folders(const std::filesystem::path& path);

class TreeFolders {
public:
    // An open folder, shared with whoever creates files in it later (it stays
    // open while they hold it); `made` tells that this TreeFolders made it, so
    // that nothing is in it but what was put there since.
    struct Folder {
        std::shared_ptr<const File> handle;
        bool made = false;
    };

    // Opens root, making it and the folders above it first.
    static IoResult<TreeFolders> open(const std::filesystem::path& root);

    // Creates the file at `relative` (plain names joined by '/', none of them
    // empty, "." or ".."), or empties the file that is there, for writing;
    // its missing folders are made first.
    IoResult<File> create_file(std::string_view relative);
    // The same, failing with the system's error number: with `only_new`, a
    // file (or anything else) that is there already fails with EEXIST.
    std::expected<File, int> create(std::string_view relative, bool only_new);
    // The open folder at `folder` (relative, "" for the root), made with its
    // missing parents first; the system's error number on failure.
    std::expected<Folder, int> folder(std::string_view folder);
    // The open folder at `folder` if it is there, making nothing; ENOENT when
    // it is not.
    std::expected<std::shared_ptr<const File>, int> existing(std::string_view folder) const;
    // Removes the file at `relative`; a failure is ignored.
    void remove_file(std::string_view relative);
    // Removes the file, or the empty folder, at `relative`; failures ignored.
    void remove_entry(std::string_view relative, bool folder);
    // Called with the relative path of every folder made from now on.
    void on_folder_made(std::function<void(std::string_view)> made) { made_ = std::move(made); }

private:
    explicit TreeFolders(File root) : root_{std::make_shared<const File>(std::move(root))} {}
    // `made` tells whether the last level was made here.
    std::expected<File, int> make_below(int from, std::string_view from_path, std::string_view segments, bool& made);

    Folder root_;
    std::string cached_path_;  // relative path of the cached folder
    Folder cached_;
    std::function<void(std::string_view)> made_;
};

}  // namespace quorvel::base
