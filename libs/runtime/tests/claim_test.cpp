#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/layout.hpp"
#include "temp_dir.hpp"

using namespace quorvel::runtime;
namespace fs = std::filesystem;

namespace {

// What work answers in a forked child that may open no further descriptor
// (its RLIMIT_NOFILE just above those it has), or nothing when the child did
// not end by itself. This process's own limit is never touched.
std::optional<std::string> without_descriptors(const std::function<std::string()>& work) {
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

std::string outcome(const RuntimeResult<Claim>& claim) {
    return claim ? "granted" : format_runtime_error(claim.error());
}

}  // namespace

// A launcher out of descriptors cannot see through the lock file whether
// another one holds the claim: it is refused with the system's text, not
// granted on the word of its own registry, and makes nothing.
TEST(Claim, AClaimWhoseLockFileCannotBeOpenedIsRefused) {
    quorvel::testing::TempDir dir;
    const fs::path root = dir.path() / "QuorvelRuntime";
    const std::string refused = "Game 'My Game' cannot be locked: Too many open files (os error 24)";

    // Another launcher holds the claim.
    const fs::path lock_file = installation_lock_path(root, "My Game");
    fs::create_directories(lock_file.parent_path());
    const int held = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(without_descriptors([&] { return outcome(claim_installation(root, "My Game")); }), refused);
    auto busy = claim_installation(root, "My Game");
    ASSERT_FALSE(busy);
    EXPECT_EQ(format_runtime_error(busy.error()), "Game 'My Game' is being installed, updated or restored");
    ::close(held);

    // A claim of a game's play session is refused alike.
    const fs::path session_lock = game_session_lock_path(root, "My Game");
    fs::create_directories(session_lock.parent_path());
    EXPECT_EQ(without_descriptors([&] {
                  auto claim = Claim::take(session_lock);
                  if (claim) return std::string("granted");
                  return claim.error().busy() ? std::string("busy") : claim.error().error->message();
              }),
              std::string("Too many open files (os error 24)"));
    EXPECT_FALSE(fs::exists(session_lock));

    // Nothing is made for a claim that is refused.
    const fs::path fresh = dir.path() / "fresh" / "QuorvelRuntime";
    EXPECT_EQ(without_descriptors([&] { return outcome(claim_installation(fresh, "My Game")); }), refused);
    EXPECT_FALSE(fs::exists(dir.path() / "fresh"));

    // With descriptors to spare, the claim is had once its holder is gone.
    auto claim = claim_installation(root, "My Game");
    EXPECT_TRUE(claim) << claim.error().message();
}
