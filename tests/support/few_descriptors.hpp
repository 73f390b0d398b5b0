#pragma once
// Work run short of file descriptors: in a forked child whose soft limit on
// open descriptors (RLIMIT_NOFILE) is low, so that the rest of the test
// program keeps its own limit. The child may also take all but a few of the
// descriptors left, as another thread of a program might hold them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorvel::testing {

// The descriptors this process has open.
inline std::size_t open_descriptor_count() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(listing);
    return count - 1;  // the listing's own
}

// Takes descriptors (copies of /dev/null) until only `left` more can be
// opened under the limit; they stay open until the process ends.
inline bool keep_only_descriptors(std::size_t left) {
    std::vector<int> taken;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            taken.push_back(fd);
            continue;
        }
        if (errno != EMFILE) return false;
        break;
    }
    if (taken.size() < left) return false;
    for (std::size_t i = 0; i < left; ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return true;
}

// What the child's work answered (true for success), or nothing when the
// child did not end by itself or the limit could not be set.
template <typename Work>
std::optional<bool> run_with_descriptor_limit(rlim_t limit, Work&& work) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        struct rlimit limited {};
        if (::getrlimit(RLIMIT_NOFILE, &limited) != 0) ::_exit(3);
        limited.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &limited) != 0) ::_exit(3);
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

}  // namespace quorvel::testing
