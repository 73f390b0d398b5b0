#include "quorvel/compiler/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "quorvel/compiler/path_text.hpp"

namespace quorvel::compiler {

namespace fs = std::filesystem;

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

std::expected<EntryKind, base::IoError> kind_of_dirent(const fs::path& folder, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR: return EntryKind::folder;
        case DT_REG: return EntryKind::file;
        case DT_LNK: return EntryKind::symlink;
        case DT_UNKNOWN: break;  // some file systems leave the type to lstat
        default: return EntryKind::other;
    }
    struct stat st {};
    if (::lstat((folder / entry.d_name).c_str(), &st) != 0) return std::unexpected(base::IoError::from_errno(errno));
    return kind_of_mode(st.st_mode);
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string WalkError::message() const {
    return fmt::format("cannot read '{}': {}", path_display(path), error.message());
}

FolderListing list_folder(const fs::path& folder) {
    FolderListing listing;
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        listing.error = base::IoError::from_errno(errno);
        return listing;
    }
    // The whole folder is read at once, so that no handle stays open while
    // its entries are walked: a deep tree cannot run out of descriptors.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) listing.error = base::IoError::from_errno(errno);
            return listing;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.push_back({std::string(name), kind_of_dirent(folder, *entry)});
    }
}

TreeWalk::TreeWalk(fs::path root) : root_(std::move(root)) {}

std::optional<WalkStep> TreeWalk::start() {
    // The root is taken with links followed: a root that is a link is entered.
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) return std::unexpected(WalkError{root_, base::IoError::from_errno(errno)});
    WalkEntry entry{root_, fs::path{}, kind_of_mode(st.st_mode), 0};
    if (entry.kind == EntryKind::folder) pending_ = Folder{root_, fs::path{}, 0, {}, 0};
    return entry;
}

std::optional<WalkStep> TreeWalk::next() {
    if (!started_) {
        started_ = true;
        return start();
    }
    if (pending_) {
        Folder folder = std::move(*pending_);
        pending_.reset();
        folder.listing = list_folder(folder.path);
        stack_.push_back(std::move(folder));
    }
    while (!stack_.empty()) {
        Folder& top = stack_.back();
        if (top.next < top.listing.entries.size()) {
            ListedEntry& listed = top.listing.entries[top.next++];
            fs::path path = top.path / listed.name;
            if (!listed.kind) return std::unexpected(WalkError{std::move(path), listed.kind.error()});
            WalkEntry entry{std::move(path), top.relative / listed.name, *listed.kind, top.depth + 1};
            if (entry.kind == EntryKind::folder) pending_ = Folder{entry.path, entry.relative, entry.depth, {}, 0};
            return entry;
        }
        if (top.listing.error) {
            WalkError error{top.path, *top.listing.error};
            top.listing.error.reset();
            return std::unexpected(std::move(error));
        }
        stack_.pop_back();
    }
    return std::nullopt;
}

}  // namespace quorvel::compiler
