#pragma once
// Work that must end: run in a forked child that an alarm kills after a
// deadline, so that work that never ends fails its test instead of holding
// up the whole run.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace quorvel::testing {

// What the child's work answered (true for success), or nothing when the
// child did not end by itself within `seconds`.
template <typename Work>
std::optional<bool> run_with_deadline(unsigned seconds, Work&& work) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::alarm(seconds);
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
