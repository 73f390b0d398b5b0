#pragma once
// Work cut short the way a full disk or a file-size limit cuts it: run in a
// forked child whose files may not grow beyond a limit (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that the write past the limit fails (EFBIG) instead of
// killing the child. The parent then sees what the failed work left on disk.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace quorvel::testing {

// What the child's work answered (true for success), or nothing when the
// child did not end by itself.
template <typename Work>
std::optional<bool> run_with_file_size_limit(std::uint64_t limit, Work&& work) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited {};
        if (::getrlimit(RLIMIT_FSIZE, &limited) != 0) ::_exit(3);
        limited.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ::_exit(3);
        // _exit: neither the test framework's exit handlers nor the leak
        // check run in the child.
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// The same limit on this process while the object lives, for work whose
// answer the test reads in-process; the old limit and SIGXFSZ's handler come
// back when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t limit) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved_;
        limited.rlim_cur = limit;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        if (previous_ == SIG_ERR) return;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }

private:
    struct rlimit saved_ {};
    sighandler_t previous_ = SIG_ERR;
    bool active_ = false;
};

}  // namespace quorvel::testing
