#pragma once
// The recursive walk of a build folder, shared by detection, validation and
// collection. Depth first, a folder before its contents, each folder's entries
// in the order the file system lists them, no depth limit. Symbolic links
// inside the tree are reported, never followed; a root that is itself a link
// is entered. A failure (a folder that cannot be listed, an entry whose type
// cannot be read) comes in the place where it happened, and the walk goes on
// with the rest of the tree: each caller decides whether to skip it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/io.hpp"

namespace quorvel::base {
class WorkerPool;
}

namespace quorvel::compiler {

enum class EntryKind {
    folder,
    file,
    symlink,
    other,  // a FIFO, a socket or a device
};

// Paths are kept as the bytes of their native form: a walk of thousands of
// files builds no std::filesystem::path for each of them.
struct WalkEntry {
    std::string path;      // the root joined with `relative`, as `root / relative` writes it
    std::string relative;  // the names below the root joined with '/'; empty for the root
    std::string text;      // `relative` as to_forward_slash_path gives it
    EntryKind kind = EntryKind::other;
    std::size_t depth = 0;  // 0 for the root itself

    // The last name of `relative`, as listed (the whole text for the root's entries).
    std::string_view name() const { return std::string_view(relative).substr(relative.rfind('/') + 1); }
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
    std::pmr::vector<ListedEntry> entries;  // in the order the file system lists them
    std::optional<base::IoError> error;     // what ended the listing early, if anything
};

// The entries of one folder, without "." and "..". A folder that cannot be
// opened gives no entries and the error.
FolderListing list_folder(const std::filesystem::path& folder,
                          std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Every step of the walk of the tree at `root`, in walk order: the root's own
// entry first (or the failure to read it, and nothing else). The folders met
// at each depth are listed side by side on the pool's threads, or one after
// the other on this thread without a pool; the steps and their order are the
// same for any number of threads. Each folder is read whole and closed before
// any other is opened on its thread, so depth costs no file descriptors. The
// lists of steps, the folders' and the whole walk's, are made in `memory`
// (a compile's RunMemory, for one).
std::pmr::vector<WalkStep> walk_tree(const std::filesystem::path& root, base::WorkerPool* pool = nullptr,
                                     std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace quorvel::compiler
