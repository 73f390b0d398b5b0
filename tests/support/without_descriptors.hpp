#pragma once
// Work run where no further file descriptor opens: in a forked child whose
// soft limit on open descriptors (RLIMIT_NOFILE) is just above those it has,
// so that this process's own limit is never touched. Fork it before the test
// starts threads of its own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::testing {

// What work answers in the child, or nothing when the child did not end by
// itself or the limit could not be set.
inline std::optional<std::string> without_descriptors(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Every descriptor below the lowest free one is open: with the limit
        // there, nothing more opens.
        const int lowest_free = ::fcntl(0, F_DUPFD, 0);
        if (lowest_free < 0) ::_exit(3);
        ::close(lowest_free);
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0 || errno != EMFILE) ::_exit(3);
        const std::string answer = work();
        const bool sent = ::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        // _exit: neither the test framework's exit handlers nor the leak
        // check run in the child.
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

}  // namespace quorvel::testing
