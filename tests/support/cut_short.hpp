#pragma once
// Work cut short the way a full disk or a file-size limit cuts it: the
// process's files may not grow beyond a limit (RLIMIT_FSIZE) while the work
// runs, with SIGXFSZ ignored so that the write past the limit fails (EFBIG)
// instead of killing the process. The test then sees what the failed work
// left on disk.
//
// The limit is taken in this process, not in a forked child: a test that has
// run work before (a compile, an install) still has threads ending it, and a
// child forked while one of them holds a lock of the allocator (the
// sanitizer's, among them) waits for ever on a lock that no thread of its own
// holds. Each test runs in a process of its own under ctest, and the old
// limit comes back when the work ends.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <optional>

namespace quorvel::testing {

// The limit on this process while the object lives; the old limit and
// SIGXFSZ's handler come back when it goes.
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

// What the work answered (true for success) under the limit, or nothing
// when the limit could not be set.
template <typename Work>
std::optional<bool> run_with_file_size_limit(std::uint64_t limit, Work&& work) {
    const FileSizeLimit limited(limit);
    if (!limited.active()) return std::nullopt;
    return static_cast<bool>(work());
}

}  // namespace quorvel::testing
