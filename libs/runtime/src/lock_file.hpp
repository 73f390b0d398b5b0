#pragma once
// Lock files: exclusive advisory locks (flock) on small files, held for as
// long as a game runs. A lock file is opened for writing, since NFS grants an
// exclusive lock only on a file opened so (a folder cannot be). A lock dies
// with its process, so a crash leaves no lock behind, but not its file: that
// stays until a later clean-up or claim removes it, and locks nothing
// meanwhile. Where the file system has no locks at all the lock is
// unavailable, and callers go on without it: a game still plays there, only
// without the protection. Any other failure to lock is told apart (failed),
// with the system's error.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace quorvel::runtime {

class LockFile {
public:
    // unavailable: this file system has no locks; failed: the lock could not
    // be taken for another reason, error() tells which.
    enum class State { held, busy, unavailable, failed };

    // Opens the file for writing, with the open flags added (O_CREAT,
    // O_EXCL). is_open() tells whether it opened, error() why not.
    static LockFile open(const std::filesystem::path& path, int flags = 0) {
        LockFile file;
        file.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
        if (file.fd_ < 0) file.error_ = errno;
        return file;
    }

    LockFile() = default;
    LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}
    LockFile& operator=(LockFile&& other) noexcept {
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        return *this;
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() { close(); }

    bool is_open() const { return fd_ >= 0; }
    int error() const { return error_; }

    // An exclusive lock, without waiting for another holder. A file that did
    // not open has nothing to lock by: unavailable, as where there are no locks.
    State try_lock() {
        if (fd_ < 0) return State::unavailable;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return State::held;
        error_ = errno;
        if (error_ == EWOULDBLOCK) return State::busy;
        // NFS without its lock service answers ENOLCK; others may say that
        // they do not support locks.
        if (error_ == ENOLCK || error_ == EOPNOTSUPP || error_ == ENOSYS) return State::unavailable;
        return State::failed;
    }

    // Whether the open file still has a name: one removed since it was opened
    // locks nothing that anyone else can find.
    bool still_linked() const {
        struct stat st {};
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
    }

    // The descriptor, now the caller's to close (which releases the lock).
    int release() { return std::exchange(fd_, -1); }

    // Closing releases the lock.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace quorvel::runtime
