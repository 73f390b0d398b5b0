#pragma once
// The recursive walk of a build folder, shared by detection, validation and
// collection. Depth first, a folder before its contents, each folder's entries
// in the order the file system lists them, no depth limit. Symbolic links
// inside the tree are reported, never followed; a root that is itself a link
// is entered. A failure (a folder that cannot be listed, an entry whose type
// cannot be read) is yielded in the place where it happened, and the walk
// goes on with the rest of the tree: each caller decides whether to skip it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/base/io.hpp"

namespace quorvel::compiler {

enum class EntryKind {
    folder,
    file,
    symlink,
    other,  // a FIFO, a socket or a device
};

struct WalkEntry {
    std::filesystem::path path;      // the root joined with `relative`
    std::filesystem::path relative;  // the names below the root; empty for the root
    EntryKind kind = EntryKind::other;
    std::size_t depth = 0;  // 0 for the root itself

    std::filesystem::path name() const { return path.filename(); }
};

struct WalkError {
    std::filesystem::path path;
    base::IoError error;

    std::string message() const;

    friend bool operator==(const WalkError&, const WalkError&) = default;
};

using WalkStep = std::expected<WalkEntry, WalkError>;

// One name of a folder listing, with its type as the listing gives it (not
// following links), or the failure to learn that type.
struct ListedEntry {
    std::string name;
    std::expected<EntryKind, base::IoError> kind;
};

struct FolderListing {
    std::vector<ListedEntry> entries;    // in the order the file system lists them
    std::optional<base::IoError> error;  // what ended the listing early, if anything
};

// The entries of one folder, without "." and "..". A folder that cannot be
// opened gives no entries and the error.
FolderListing list_folder(const std::filesystem::path& folder);

class TreeWalk {
public:
    explicit TreeWalk(std::filesystem::path root);

    // The next entry or failure in walk order; nullopt once the walk is done.
    // Each folder is listed when the step after its own entry is asked for.
    std::optional<WalkStep> next();

private:
    struct Folder {
        std::filesystem::path path;
        std::filesystem::path relative;
        std::size_t depth = 0;
        FolderListing listing;  // empty until the folder is listed
        std::size_t next = 0;
    };

    std::optional<WalkStep> start();

    std::filesystem::path root_;
    bool started_ = false;
    std::optional<Folder> pending_;  // yielded, not yet listed
    std::vector<Folder> stack_;
};

}  // namespace quorvel::compiler
