#include "quorvel/base/remove_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/base/worker_pool.hpp"

namespace quorvel::base {

namespace fs = std::filesystem;

namespace {

// Removing a tree costs the system most per entry (and, on tmpfs, per page
// freed), and removals in different folders do not queue on one lock: the
// folders of a tree, and pieces of a large folder's files, are removed side
// by side. Every step is relative to an open folder, opened without following
// a link, so nothing outside the tree is ever touched; an entry that turns out
// to be a link is removed itself.
class TreeRemover {
public:
    // Removes everything in the folder open at fd; `path` names it, for the
    // plain removal that takes over past kMaxDepth levels.
    void remove_contents(int fd, const fs::path& path, std::size_t depth) {
        std::vector<std::string> folders, others;
        if (list(fd, folders, others)) remove_listed(fd, path, depth, folders, others);
    }

    // The folder's entries: folders apart (as the entry's type, or a look
    // that does not follow links, tells) from everything else.
    bool list(int fd, std::vector<std::string>& folders, std::vector<std::string>& others) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            record(errno);
            return false;
        }
        DIR* dir = ::fdopendir(own);
        if (dir == nullptr) {
            record(errno);
            ::close(own);
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) record(errno);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            (folder ? folders : others).emplace_back(name);
        }
        ::closedir(dir);
        return true;
    }

    void remove_listed(int fd, const fs::path& path, std::size_t depth, const std::vector<std::string>& folders,
                       const std::vector<std::string>& others) {
        // A folder of few files is removed a file at a time on every thread:
        // such files are often a game's large archives, and freeing a large
        // file's pages, which happens outside the folder's lock, costs more
        // than all the rest.
        const std::size_t piece = std::clamp<std::size_t>(others.size() / 32, 1, kPiece);
        const std::size_t pieces = (others.size() + piece - 1) / piece;
        auto item = [&](std::size_t i) {
            if (i < folders.size()) return remove_folder(fd, path, folders[i], depth + 1);
            const std::size_t first = (i - folders.size()) * piece;
            for (std::size_t k = first; k < std::min(others.size(), first + piece); ++k) remove_other(fd, others[k]);
        };
        parallel_for(pool_, folders.size() + pieces, item);
    }

    // Threads are worth starting for a tree with a folder in it, or more
    // entries than a piece.
    static bool worth_threads(const std::vector<std::string>& folders, const std::vector<std::string>& others) {
        return !folders.empty() || others.size() > kPiece;
    }

    void use(WorkerPool* pool) { pool_ = pool; }
    std::optional<IoError> error() const { return error_; }
    void record(int code) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = IoError::from_errno(code);
    }

private:
    static constexpr std::size_t kPiece = 256;
    // Each level holds its folder open while its content goes, on each of up
    // to nine threads: deeper trees are left to the standard removal, which
    // walks by path, so that the open files stay few.
    static constexpr std::size_t kMaxDepth = 32;

    void remove_other(int fd, const std::string& name) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) return;
        record(errno);
    }

    void remove_folder(int parent, const fs::path& parent_path, const std::string& name, std::size_t depth) {
        const fs::path path = parent_path / name;
        if (depth > kMaxDepth) {
            std::error_code ec;
            fs::remove_all(path, ec);
            if (ec) record(ec.value());
            return;
        }
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Replaced by a link or a file meanwhile: that goes itself.
            if (errno == ELOOP || errno == ENOTDIR) return remove_other(parent, name);
            if (errno != ENOENT) record(errno);
            return;
        }
        remove_contents(fd, path, depth);
        ::close(fd);
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) record(errno);
    }

    WorkerPool* pool_ = nullptr;
    std::mutex mutex_;
    std::optional<IoError> error_;
};

}  // namespace

IoResult<void> remove_dir_tree(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (status.type() == fs::file_type::not_found) return std::unexpected(IoError::from_errno(ENOENT));
    if (status.type() == fs::file_type::symlink) {
        fs::remove(path, ec);
        if (ec) return std::unexpected(IoError::from_error_code(ec));
        return {};
    }
    if (status.type() != fs::file_type::directory) return std::unexpected(IoError::from_errno(ENOTDIR));

    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    TreeRemover remover;
    std::vector<std::string> folders, others;
    if (remover.list(fd, folders, others)) {
        std::unique_ptr<WorkerPool> pool;
        if (TreeRemover::worth_threads(folders, others))
            pool = std::make_unique<WorkerPool>(std::min<std::size_t>(default_worker_count(), 8), "qv-remove");
        remover.use(pool.get());
        remover.remove_listed(fd, path, 0, folders, others);
    }
    ::close(fd);
    if (auto error = remover.error()) return std::unexpected(*error);
    if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<void> remove_dir_with_retries(const fs::path& path, const Sleeper& sleep) {
    IoResult<void> result;
    for (int n = 0; n < kRemoveDirTries; ++n) {
        result = remove_dir_tree(path);
        if (result) return result;
        const std::chrono::milliseconds pause((n + 1) * 120);
        if (sleep) {
            sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    return result;
}

}  // namespace quorvel::base
