#include "quorvel/base/tree_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::base {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::unexpected<IoError> errno_failure() { return std::unexpected(IoError::from_errno(errno)); }

// The folder `name` inside `parent`, made first if it is missing.
IoResult<File> enter(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno_failure();
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) return errno_failure();
    return File::adopt(fd);
}

// Walks `segments` ('/'-separated) down from `from`, making what is missing.
IoResult<File> make_below(int from, std::string_view segments) {
    File current;
    int at = from;
    std::size_t start = 0;
    while (start < segments.size()) {
        std::size_t end = segments.find('/', start);
        if (end == std::string_view::npos) end = segments.size();
        if (end == start) {  // a doubled separator
            ++start;
            continue;
        }
        auto next = enter(at, std::string(segments.substr(start, end - start)));
        if (!next) return std::unexpected(next.error());
        current = std::move(*next);
        at = current.fd();
        start = end + 1;
    }
    if (!current.is_open()) {
        int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno_failure();
        current = File::adopt(fd);
    }
    return current;
}

}  // namespace

IoResult<void> make_folders(const std::filesystem::path& path) {
    // The common case: it is there already.
    int fd = ::open(path.c_str(), kFolderFlags);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != ENOENT) return errno_failure();
    const std::string& text = path.native();
    const bool absolute = !text.empty() && text.front() == '/';
    int base = ::open(absolute ? "/" : ".", kFolderFlags);
    if (base < 0) return errno_failure();
    File start = File::adopt(base);
    auto made = make_below(start.fd(), text);
    if (!made) return std::unexpected(made.error());
    return {};
}

IoResult<TreeFolders> TreeFolders::open(const std::filesystem::path& root) {
    if (auto made = make_folders(root); !made) return std::unexpected(made.error());
    int fd = ::open(root.c_str(), kFolderFlags);
    if (fd < 0) return errno_failure();
    return TreeFolders(File::adopt(fd));
}

IoResult<int> TreeFolders::folder_of(std::string_view folder) {
    if (folder.empty()) return root_.fd();
    if (cached_.is_open() && folder == cached_path_) return cached_.fd();

    // A folder below the cached one (the next level of a deep tree) is made
    // from there; any other from the root, where it is looked up whole first.
    IoResult<File> opened = std::unexpected(IoError{});
    if (cached_.is_open() && folder.size() > cached_path_.size() && folder.starts_with(cached_path_) &&
        folder[cached_path_.size()] == '/') {
        opened = make_below(cached_.fd(), folder.substr(cached_path_.size() + 1));
    } else {
        int fd = ::openat(root_.fd(), std::string(folder).c_str(), kFolderFlags);
        if (fd >= 0) {
            opened = File::adopt(fd);
        } else if (errno == ENOENT) {
            opened = make_below(root_.fd(), folder);
        } else {
            return errno_failure();
        }
    }
    if (!opened) return std::unexpected(opened.error());
    cached_ = std::move(*opened);
    cached_path_.assign(folder);
    return cached_.fd();
}

IoResult<File> TreeFolders::create_file(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    auto parent = folder_of(folder);
    if (!parent) return std::unexpected(parent.error());
    int fd = ::openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno_failure();
    return File::adopt(fd);
}

void TreeFolders::remove_file(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (auto parent = folder_of(folder)) (void)::unlinkat(*parent, name.c_str(), 0);
}

}  // namespace quorvel::base
