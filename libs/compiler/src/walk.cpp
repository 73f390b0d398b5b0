#include "quorvel/compiler/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "quorvel/base/utf8.hpp"
#include "quorvel/base/worker_pool.hpp"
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

std::expected<EntryKind, base::IoError> kind_of_dirent(std::string_view folder, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR: return EntryKind::folder;
        case DT_REG: return EntryKind::file;
        case DT_LNK: return EntryKind::symlink;
        case DT_UNKNOWN: break;  // some file systems leave the type to lstat
        default: return EntryKind::other;
    }
    struct stat st {};
    std::string path = (fs::path(folder) / entry.d_name).native();
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(base::IoError::from_errno(errno));
    return kind_of_mode(st.st_mode);
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

FolderListing list_folder_at(const char* folder, std::pmr::memory_resource* memory) {
    FolderListing listing{std::pmr::vector<ListedEntry>(memory), std::nullopt};
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder));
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

// One folder of the tree: the steps of its entries in listing order, and for
// each of them that is a folder, in the same order, the node that lists it.
// Its steps, each folder's own steps right after it, then the listing's
// failure if any, are the walk's order.
struct Node {
    const WalkEntry* entry = nullptr;  // the folder's own entry
    std::pmr::vector<WalkStep> steps;
    std::vector<Node*> folders;
    std::optional<WalkError> error;
};

std::string joined(std::string_view left, std::string_view separator, std::string_view right) {
    std::string out;
    out.reserve(left.size() + separator.size() + right.size());
    out.append(left).append(separator).append(right);
    return out;
}

void list_node(Node& node, std::string_view root_separator) {
    const WalkEntry& folder = *node.entry;
    FolderListing listing = list_folder_at(folder.path.c_str(), node.steps.get_allocator().resource());
    // Below the root every folder path ends with a name: '/' joins.
    const std::string_view separator = folder.depth == 0 ? root_separator : "/";
    node.steps.reserve(listing.entries.size());
    for (ListedEntry& listed : listing.entries) {
        std::string path = joined(folder.path, separator, listed.name);
        if (!listed.kind) {
            node.steps.push_back(std::unexpected(WalkError{std::move(path), listed.kind.error()}));
            continue;
        }
        const bool top = folder.depth == 0;
        std::string text =
            top ? base::lossy_utf8(listed.name) : joined(folder.text, "/", base::lossy_utf8(listed.name));
        std::string relative = top ? std::move(listed.name) : joined(folder.relative, "/", listed.name);
        node.steps.push_back(
            WalkEntry{std::move(path), std::move(relative), std::move(text), *listed.kind, folder.depth + 1});
    }
    if (listing.error) node.error = WalkError{folder.path, *listing.error};
}

// The steps of the tree below `root`, depth first, moved out of the nodes.
void flatten(Node& root, std::pmr::vector<WalkStep>& out) {
    struct Frame {
        Node* node;
        std::size_t step = 0;
        std::size_t folder = 0;
    };
    std::vector<Frame> stack{{&root}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        Node& node = *top.node;
        if (top.step < node.steps.size()) {
            WalkStep& step = node.steps[top.step++];
            Node* below = step && step->kind == EntryKind::folder ? node.folders[top.folder++] : nullptr;
            out.push_back(std::move(step));
            if (below) stack.push_back({below});
            continue;
        }
        if (node.error) out.push_back(std::unexpected(std::move(*node.error)));
        stack.pop_back();
    }
}

}  // namespace

std::string WalkError::message() const {
    return fmt::format("cannot read '{}': {}", path_display(path), error.message());
}

FolderListing list_folder(const fs::path& folder, std::pmr::memory_resource* memory) {
    return list_folder_at(folder.c_str(), memory);
}

std::pmr::vector<WalkStep> walk_tree(const fs::path& root, base::WorkerPool* pool, std::pmr::memory_resource* memory) {
    std::pmr::vector<WalkStep> steps(memory);
    // The root is taken with links followed: a root that is a link is entered.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        steps.push_back(std::unexpected(WalkError{root, base::IoError::from_errno(errno)}));
        return steps;
    }
    WalkEntry root_entry{root.native(), {}, {}, kind_of_mode(st.st_mode), 0};
    if (root_entry.kind != EntryKind::folder) {
        steps.push_back(std::move(root_entry));
        return steps;
    }
    // As `root / name` joins: no '/' added after a root that ends with one.
    const std::string_view root_separator = root.has_filename() ? "/" : "";
    // Every node is owned here, so that neither listing nor freeing a deep
    // tree recurses.
    std::vector<std::unique_ptr<Node>> nodes;
    auto node_of = [&](const WalkEntry* entry) {
        nodes.push_back(std::make_unique<Node>(Node{entry, std::pmr::vector<WalkStep>(memory), {}, {}}));
        return nodes.back().get();
    };
    node_of(&root_entry);
    std::vector<Node*> depth{nodes.front().get()};
    std::size_t count = 1;
    while (!depth.empty()) {
        base::parallel_for(pool, depth.size(), [&](std::size_t i) { list_node(*depth[i], root_separator); });
        std::vector<Node*> next;
        for (Node* node : depth) {
            count += node->steps.size() + (node->error ? 1 : 0);
            for (const WalkStep& step : node->steps) {
                if (!step || step->kind != EntryKind::folder) continue;
                node->folders.push_back(node_of(&*step));
                next.push_back(node->folders.back());
            }
        }
        depth = std::move(next);
    }
    steps.reserve(count);
    steps.push_back(root_entry);
    flatten(*nodes.front(), steps);
    return steps;
}

}  // namespace quorvel::compiler
