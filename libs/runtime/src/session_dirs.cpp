#include "quorvel/runtime/session_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "lock_file.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/remove_dir.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

void remove_with_retries_ignoring_outcome(const fs::path& path) { (void)base::remove_dir_with_retries(path); }

// "Sessions/s_<hex>" is locked through "Sessions/s_<hex>.lock".
fs::path lock_path_of(const fs::path& folder) {
    fs::path lock = folder;
    lock += ".lock";
    return lock;
}

// Removes a folder of "Sessions" unless its session still runs.
void remove_unless_running(const fs::path& folder) {
    const fs::path lock_path = lock_path_of(folder);
    LockFile lock = LockFile::open(lock_path);
    // A lock file that is there but cannot be opened (no descriptor left, no
    // access) tells nothing of its session: the folder is kept.
    if (!lock.is_open() && lock.error() != ENOENT) return;
    // Held by us now, or nothing to go by (no lock file, or no locks on this
    // file system): the folder is stale. A lock that fails otherwise keeps it.
    const LockFile::State state = lock.try_lock();
    if (state == LockFile::State::busy || state == LockFile::State::failed) return;
    // Gone meanwhile: its session ended and removed it itself.
    if (is_existing_directory(folder)) remove_with_retries_ignoring_outcome(folder);
    if (lock.is_open()) ::unlink(lock_path.c_str());
}

// An installation's "runtime" folder goes only while its claim is held here:
// an install, update or rollback in progress (in this launcher or another)
// keeps it. Where the file system has no locks, the claim holds within this
// process only: another launcher's operation is not seen, and its folder goes.
void remove_runtime_unless_busy(const fs::path& installation) {
    const fs::path runtime = installation / "runtime";
    if (!has_metadata(runtime)) return;
    fs::path lock_file = installation;
    lock_file += ".lock";
    const auto claim = Claim::take(lock_file);
    if (claim && has_metadata(runtime)) remove_with_retries_ignoring_outcome(runtime);
}

// A lock file whose folder is gone: a session that ended or crashed between
// the removal of its folder and of its lock file, or before it made the folder.
void remove_if_stale_lock(const fs::path& file) {
    if (file.extension() != ".lock") return;
    fs::path folder = file;
    folder.replace_extension();
    if (has_metadata(folder) || !is_existing_file(file)) return;
    LockFile lock = LockFile::open(file);
    if (lock.try_lock() != LockFile::State::busy && lock.is_open()) ::unlink(file.c_str());
}

// The lock of a new session folder, taken before the folder exists so that a
// clean-up never finds the folder unlocked. Nothing when another process
// raced for the name (error is EEXIST, ENOENT or EWOULDBLOCK: the caller
// draws a new one) or when the lock file cannot be made or locked (error is
// the system's: the session cannot start, as a clean-up elsewhere would take
// its folder for stale). Where the file system has no locks, a closed
// LockFile: the session goes on without.
std::optional<LockFile> lock_new_session(const fs::path& folder, int& error) {
    const fs::path lock_path = lock_path_of(folder);
    LockFile lock = LockFile::open(lock_path, O_CREAT | O_EXCL);
    if (!lock.is_open()) {
        error = lock.error();
        return std::nullopt;
    }
    switch (lock.try_lock()) {
        case LockFile::State::held:
            // A clean-up may have taken it for stale and removed it before
            // it was locked.
            if (lock.still_linked()) return lock;
            error = ENOENT;
            return std::nullopt;
        case LockFile::State::busy:  // a clean-up holds it for a moment and removes it
            error = EWOULDBLOCK;
            return std::nullopt;
        case LockFile::State::unavailable: ::unlink(lock_path.c_str()); return LockFile{};
        case LockFile::State::failed: error = lock.error(); break;
    }
    ::unlink(lock_path.c_str());
    return std::nullopt;
}

// Whether lock_new_session lost the name to another process, so that another
// name may do.
bool lost_the_name(int error) { return error == EEXIST || error == ENOENT || error == EWOULDBLOCK; }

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
        if (is_existing_directory(entry)) {
            remove_unless_running(entry);
        } else {
            remove_if_stale_lock(entry);
        }
    }
}

void remove_installation_runtime(const fs::path& runtime_root, std::optional<std::string_view> game_id) {
    if (game_id) {
        remove_runtime_unless_busy(installation_dir(runtime_root, *game_id));
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(installations_dir(runtime_root), ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) remove_runtime_unless_busy(entry);
}

RuntimeResult<SessionDirGuard> SessionDirGuard::create(const fs::path& runtime_root) {
    const fs::path sessions = sessions_dir(runtime_root);
    std::error_code ec;
    fs::create_directories(sessions, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    // Names are random, so losing the race for one to another process's
    // clean-up three times in a row is not worth more tries.
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::path path = sessions / ("s_" + random_hex(12));
        auto lock = lock_new_session(path, error);
        if (!lock && lost_the_name(error)) continue;
        if (!lock) break;
        if (::mkdir(path.c_str(), 0777) != 0) {
            error = errno;
            if (lock->is_open()) ::unlink(lock_path_of(path).c_str());
            return io_failure(base::IoError::from_errno(error));
        }
        return SessionDirGuard(path, lock->release());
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
    if (lock_fd_ >= 0) {
        ::unlink(lock_path_of(path_).c_str());
        ::close(lock_fd_);
    }
}

}  // namespace quorvel::runtime
