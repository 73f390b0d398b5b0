#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/layout.hpp"
#include "temp_dir.hpp"
#include "without_descriptors.hpp"

using namespace quorvel::runtime;
namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(quorvel::testing::without_descriptors([&] { return outcome(claim_installation(root, "My Game")); }),
              refused);
    auto busy = claim_installation(root, "My Game");
    ASSERT_FALSE(busy);
    EXPECT_EQ(format_runtime_error(busy.error()), "Game 'My Game' is being installed, updated or restored");
    ::close(held);

    // A claim of a game's play session is refused alike.
    const fs::path session_lock = game_session_lock_path(root, "My Game");
    fs::create_directories(session_lock.parent_path());
    EXPECT_EQ(quorvel::testing::without_descriptors([&] {
                  auto claim = Claim::take(session_lock);
                  if (claim) return std::string("granted");
                  return claim.error().busy() ? std::string("busy") : claim.error().error->message();
              }),
              std::string("Too many open files (os error 24)"));
    EXPECT_FALSE(fs::exists(session_lock));

    // Nothing is made for a claim that is refused.
    const fs::path fresh = dir.path() / "fresh" / "QuorvelRuntime";
    EXPECT_EQ(quorvel::testing::without_descriptors([&] { return outcome(claim_installation(fresh, "My Game")); }),
              refused);
    EXPECT_FALSE(fs::exists(dir.path() / "fresh"));

    // With descriptors to spare, the claim is had once its holder is gone.
    auto claim = claim_installation(root, "My Game");
    EXPECT_TRUE(claim) << claim.error().message();
}
