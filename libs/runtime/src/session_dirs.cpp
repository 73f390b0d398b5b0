#include "quorvel/runtime/session_dirs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/remove_dir.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

// The folder opened for its lock; -1 when it cannot be opened.
int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void remove_with_retries_ignoring_outcome(const fs::path& path) { (void)base::remove_dir_with_retries(path); }

}  // namespace

std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    base::fill_random(bytes);
    return base::to_hex(bytes);
}

void remove_stale_sessions(const fs::path& runtime_root) {
    const fs::path sessions = sessions_dir(runtime_root);
    if (!is_existing_directory(sessions)) return;
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (ec) return;
    // The listing is taken whole first: removing entries while it runs could
    // make the file system skip or repeat others.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) {
        if (!is_existing_directory(entry)) continue;
        int fd = open_folder(entry);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);  // a session still runs from it
            continue;
        }
        remove_with_retries_ignoring_outcome(entry);
        if (fd >= 0) ::close(fd);
    }
}

void remove_installation_runtime(const fs::path& runtime_root, std::optional<std::string_view> game_id) {
    if (game_id) {
        const fs::path runtime = installation_runtime_dir(runtime_root, *game_id);
        if (has_metadata(runtime)) remove_with_retries_ignoring_outcome(runtime);
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(installations_dir(runtime_root), ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) {
        const fs::path runtime = entry / "runtime";
        if (has_metadata(runtime)) remove_with_retries_ignoring_outcome(runtime);
    }
}

RuntimeResult<SessionDirGuard> SessionDirGuard::create(const fs::path& runtime_root) {
    const fs::path sessions = sessions_dir(runtime_root);
    std::error_code ec;
    fs::create_directories(sessions, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    // A clean-up that lists the folder between its creation and its lock may
    // remove it; then the lock holds a folder that is gone, and a new name is
    // drawn. Three such races in a row are not worth more tries.
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::path path = sessions / ("s_" + random_hex(12));
        if (::mkdir(path.c_str(), 0777) != 0) return io_failure(base::IoError::from_errno(errno));
        int fd = open_folder(path);
        if (fd < 0) {
            error = errno;
            continue;
        }
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
            error = errno;
        } else if (st.st_nlink == 0) {
            error = ENOENT;
        } else {
            return SessionDirGuard(path, fd);
        }
        ::close(fd);
    }
    return io_failure(base::IoError::from_errno(error));
}

SessionDirGuard::SessionDirGuard(SessionDirGuard&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
    other.path_.clear();
}

SessionDirGuard::~SessionDirGuard() {
    if (path_.empty()) return;
    // Removed while still locked, so no clean-up races with this removal.
    remove_with_retries_ignoring_outcome(path_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace quorvel::runtime
