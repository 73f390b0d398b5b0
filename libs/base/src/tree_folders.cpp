/*
 * Makes folders and files below a root by way of open folder descriptors, so that a path need not
 * be resolved from the top for each file. TreeFolders::open makes the root and holds it; folder()
 * finds or makes a folder and remembers the last one, which serves further files in the same
 * folder and the step to a deeper one. create() gets its parent folder there, and remove_entry()
 * forgets the remembered folder when that one is removed. The remembered handle and path belong
 * together and change without a lock, so calls on one object must not overlap.
 */
#include "quorvel/base/tree_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::base {

namespace {

// O_PATH opens a folder only as a starting point for the *at calls, which takes no read permission
// on it. O_DIRECTORY makes anything but a folder fail.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::unexpected<IoError> io_error(int code) { return std::unexpected(IoError::from_errno(code)); }

// The folder `name` inside `parent`, made first if it is missing; `made`
// tells whether this call made it.
std::expected<File, int> enter(int parent, const std::string& name, bool& made) {
    made = ::mkdirat(parent, name.c_str(), 0777) == 0;
    // EEXIST counts as success, so two makers racing for one name both go on. It is also the
    // answer when a plain file has the name; openat then refuses that with ENOTDIR.
    if (!made && errno != EEXIST) return std::unexpected(errno);
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) return std::unexpected(errno);
    return File::adopt(fd);
}

}  // namespace

IoResult<void> make_folders(const std::filesystem::path& path) {
    // The common case: it is there already.
    int fd = ::open(path.c_str(), kFolderFlags);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // Only a missing part can be mended by the walk below; any other error is final.
    if (errno != ENOENT) return io_error(errno);
    const std::string& text = path.native();
    int at = ::open(!text.empty() && text.front() == '/' ? "/" : ".", kFolderFlags);
    if (at < 0) return io_error(errno);
    File current = File::adopt(at);
    std::size_t start = 0;
    // Each name is entered from the folder before it: "/srv/data" starts at "/", enters "srv" and
    // then "data" from there. A relative path starts at the working directory, and an empty one
    // ends at once with success.
    while (start < text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {  // doubled and leading separators name nothing
            bool made = false;
            auto next = enter(current.fd(), text.substr(start, end - start), made);
            if (!next) return io_error(next.error());
            current = std::move(*next);
        }
        start = end + 1;
    }
    return {};
}

IoResult<TreeFolders> TreeFolders::open(const std::filesystem::path& root) {
    if (auto made = make_folders(root); !made) return std::unexpected(made.error());
    int fd = ::open(root.c_str(), kFolderFlags);
    if (fd < 0) return io_error(errno);
    return TreeFolders(File::adopt(fd));
}

// Enters the segments one after another from the descriptor `from`, making what is missing. made_
// hears of each new folder by its full path below the root, parents first: from_path "a" with
// segments "b/c" reports "a/b" and then "a/b/c". last_made tells of the final segment alone.
// Single slashes must separate the segments, as an empty name fails with ENOENT.
std::expected<File, int> TreeFolders::make_below(int from, std::string_view from_path, std::string_view segments,
                                                 bool& last_made) {
    File current;
    int at = from;
    std::string path(from_path);
    std::size_t start = 0;
    while (start < segments.size()) {
        std::size_t end = segments.find('/', start);
        if (end == std::string_view::npos) end = segments.size();
        const std::string name(segments.substr(start, end - start));
        bool made = false;
        auto next = enter(at, name, made);
        if (!next) return std::unexpected(next.error());
        if (!path.empty()) path += '/';
        path += name;
        if (made && made_) made_(path);
        last_made = made;
        current = std::move(*next);
        // `at` only borrows the descriptor that `current` owns, so it has to be taken again after
        // each move.
        at = current.fd();
        start = end + 1;
    }
    return current;
}

std::expected<TreeFolders::Folder, int> TreeFolders::folder(std::string_view folder) {
    if (folder.empty()) return root_;
    // A repeated call gets the same Folder, including the flag from the call that opened it, even
    // though this call made nothing.
    if (cached_.handle && folder == cached_path_) return cached_;

    // A folder below the cached one (the next level of a deep tree) is made
    // from there; any other from the root, where it is looked up whole first.
    std::expected<File, int> opened = std::unexpected(0);
    bool made = false;
    // The slash test tells a child from a mere common prefix: with "a" cached, "a/b" goes on from
    // there with "b" left to make, while "ab" does not.
    if (cached_.handle && folder.size() > cached_path_.size() && folder.starts_with(cached_path_) &&
        folder[cached_path_.size()] == '/') {
        opened = make_below(cached_.handle->fd(), cached_path_, folder.substr(cached_path_.size() + 1), made);
    } else {
        int fd = ::openat(root_.handle->fd(), std::string(folder).c_str(), kFolderFlags);
        if (fd >= 0) {
            opened = File::adopt(fd);
        } else if (errno == ENOENT) {
            opened = make_below(root_.handle->fd(), "", folder, made);
        } else {
            return std::unexpected(errno);
        }
    }
    // On failure the cached pair stays as it was; folders made on the way stay too, and made_ has
    // already heard of them.
    if (!opened) return std::unexpected(opened.error());
    // Files still being created in the folder cached before keep it open.
    cached_ = {std::make_shared<const File>(std::move(*opened)), made};
    cached_path_.assign(folder);
    return cached_;
}

// Looks up without making anything and leaves the cache alone, so a missing folder comes back as
// ENOENT.
std::expected<std::shared_ptr<const File>, int> TreeFolders::existing(std::string_view folder) const {
    if (folder.empty()) return root_.handle;
    if (cached_.handle && folder == cached_path_) return cached_.handle;
    const int fd = ::openat(root_.handle->fd(), std::string(folder).c_str(), kFolderFlags);
    if (fd < 0) return std::unexpected(errno);
    return std::make_shared<const File>(File::adopt(fd));
}

// Splits at the last slash: "sub/a.txt" is "a.txt" in the folder "sub", which is made if missing,
// and a bare name goes into the root. With only_new an existing entry fails with EEXIST; without
// it an existing file is emptied.
std::expected<File, int> TreeFolders::create(std::string_view relative, bool only_new) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder_path =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    auto parent = folder(folder_path);
    if (!parent) return std::unexpected(parent.error());
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (only_new ? O_EXCL : O_TRUNC);
    int fd = ::openat(parent->handle->fd(), name.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(errno);
    return File::adopt(fd);
}

IoResult<File> TreeFolders::create_file(std::string_view relative) {
    auto created = create(relative, false);
    if (!created) return io_error(created.error());
    return std::move(*created);
}

void TreeFolders::remove_file(std::string_view relative) { remove_entry(relative, false); }

// Best effort: the result of the removal is dropped. A folder that is not empty stays, and
// forgetting it in the cache then costs no more than another lookup.
void TreeFolders::remove_entry(std::string_view relative, bool folder) {
    (void)::unlinkat(root_.handle->fd(), std::string(relative).c_str(), folder ? AT_REMOVEDIR : 0);
    // Files created later at that path go into a folder made anew.
    if (folder && relative == cached_path_) {
        cached_ = {};
        cached_path_.clear();
    }
}

}  // namespace quorvel::base
