/*
 * Covers the folders that a running game session owns and the clean-ups that remove what earlier
 * runs left. A SessionDirGuard makes a randomly named folder under "Sessions" with a lock file
 * beside it, and removes both when it is released. The clean-ups use locks to tell data in use
 * from leftovers: remove_stale_sessions looks at session locks, and remove_installation_runtime
 * respects the claim on an installation. The tests hold a guard or claim, run a clean-up and
 * compare what is left on disk, then release it and look again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "quorvel/base/io.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "temp_dir.hpp"
#include "text_shape.hpp"
#include "without_descriptors.hpp"

using namespace quorvel::runtime;
using quorvel::base::as_bytes;
using quorvel::base::write_file;
namespace fs = std::filesystem;

TEST(SessionDirs, RandomHexIsLowerCaseHexOfTwiceTheByteCount) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto text = random_hex(12);
        EXPECT_TRUE(quorvel::testing::has_shape(text, std::string(24, '#'))) << text;
        seen.insert(text);
    }
    // Twelve bytes are 96 random bits, so a repeat among 50 values would mean a broken generator,
    // not bad luck.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(quorvel::testing::has_shape(random_hex(4), "########"));
    EXPECT_EQ(random_hex(0), "");
}

TEST(SessionDirs, GuardCreatesAFreshFolderAndRemovesItWhenReleased) {
    quorvel::testing::TempDir dir;
    // Declared outside the block so that the path is still known after the guard has removed the
    // folder.
    fs::path held;
    {
        // The root does not exist yet, so the guard has to create the missing parent folders as
        // well.
        auto guard = SessionDirGuard::create(dir.path() / "runtime-root");
        ASSERT_TRUE(guard) << guard.error().message();
        held = guard->path();
        EXPECT_EQ(held.parent_path(), sessions_dir(dir.path() / "runtime-root"));
        EXPECT_TRUE(quorvel::testing::has_shape(held.filename().string(), "s_" + std::string(24, '#')));
        EXPECT_TRUE(fs::is_directory(held));
        // Makes the folder non-empty, so the release has to remove it with its contents.
        ASSERT_TRUE(write_file(held / "file.txt", as_bytes("x")));
        SessionDirGuard moved = std::move(*guard);  // exactly one owner removes it
        EXPECT_EQ(moved.path(), held);
    }
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::is_directory(sessions_dir(dir.path() / "runtime-root")));
}

TEST(SessionDirs, GuardCreationFailsWithIoWhenSessionsCannotBeMade) {
    quorvel::testing::TempDir dir;
    // A regular file holds the name of the "Sessions" folder, so the folder cannot be created.
    ASSERT_TRUE(write_file(dir.path() / "Sessions", as_bytes("a file in the way")));
    auto guard = SessionDirGuard::create(dir.path());
    ASSERT_FALSE(guard);
    EXPECT_TRUE(guard.error().is<runtime_error::Io>());
}

TEST(SessionDirs, StaleSessionCleanUpRemovesFoldersButSparesFilesAndRunningSessions) {
    quorvel::testing::TempDir dir;
    remove_stale_sessions(dir.path());
    EXPECT_FALSE(fs::exists(sessions_dir(dir.path())));  // nothing created

    auto created = SessionDirGuard::create(dir.path());
    ASSERT_TRUE(created);
    // Kept in an optional so that the session can be ended in the middle of the test with reset().
    std::optional<SessionDirGuard> running(std::move(*created));
    const fs::path sessions = sessions_dir(dir.path());
    fs::create_directories(sessions / "s_000000000000000000000000" / "game");
    ASSERT_TRUE(write_file(sessions / "s_000000000000000000000000" / "game" / "a.rpy", as_bytes("x")));
    // Left by a crash: the lock died with its process.
    ASSERT_TRUE(write_file(sessions / "s_000000000000000000000000.lock", as_bytes("")));
    // A lock file with no folder beside it, which the clean-up also removes.
    ASSERT_TRUE(write_file(sessions / "s_111111111111111111111111.lock", as_bytes("")));
    // Has neither a session name nor a lock, yet it goes too: a folder is spared for its held
    // lock, not for its name.
    fs::create_directories(sessions / "other");
    ASSERT_TRUE(write_file(sessions / "notes.txt", as_bytes("kept")));

    remove_stale_sessions(dir.path());
    EXPECT_FALSE(fs::exists(sessions / "s_000000000000000000000000"));
    EXPECT_FALSE(fs::exists(sessions / "s_000000000000000000000000.lock"));
    EXPECT_FALSE(fs::exists(sessions / "s_111111111111111111111111.lock"));
    EXPECT_FALSE(fs::exists(sessions / "other"));
    EXPECT_TRUE(fs::exists(sessions / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(running->path())) << "a running session's folder is spared";
    // The += appends to the file name and gives "s_….lock" beside the folder; the / operator would
    // have pointed inside it.
    fs::path running_lock = running->path();
    running_lock += ".lock";
    EXPECT_TRUE(fs::exists(running_lock)) << "and so is its lock";

    const fs::path held = running->path();
    // Releasing the guard takes the folder and the lock file away together.
    running.reset();  // the session ends
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(running_lock));
}

TEST(SessionDirs, InstallationRuntimeRemovalTouchesOnlyRuntimeFolders) {
    quorvel::testing::TempDir dir;
    // A root without the expected folders is accepted silently.
    remove_installation_runtime(dir.path());  // no "Installations": nothing happens
    remove_installation_runtime(dir.path(), "absent");

    for (const char* id : {"My Game", "other"}) {
        fs::create_directories(installation_runtime_dir(dir.path(), id) / "managed" / "r1");
        fs::create_directories(installation_dir(dir.path(), id) / "manifests");
        fs::create_directories(installation_dir(dir.path(), id) / "containers");
        ASSERT_TRUE(write_file(installation_state_path(dir.path(), id), as_bytes("{}")));
        ASSERT_TRUE(write_file(installation_container_path(dir.path(), id), as_bytes("qvl")));
    }
    // The clean-up without an id walks the entries of "Installations" and has to pass over one
    // that is not a folder.
    ASSERT_TRUE(write_file(installations_dir(dir.path()) / "stray-file", as_bytes("x")));

    // With an id, one installation is cleaned. "My Game" is converted to "My_Game", so the caller
    // passes the plain id.
    remove_installation_runtime(dir.path(), "My Game");
    EXPECT_FALSE(fs::exists(dir.path() / "Installations" / "My_Game" / "runtime"));
    EXPECT_TRUE(fs::exists(installation_runtime_dir(dir.path(), "other")));
    for (const char* kept : {"state.json", "manifests", "containers", "container.qvl"})
        EXPECT_TRUE(fs::exists(dir.path() / "Installations" / "My_Game" / kept)) << kept;

    // Without an id, the runtime folders of the remaining installations go as well, while their
    // state stays.
    remove_installation_runtime(dir.path());
    EXPECT_FALSE(fs::exists(installation_runtime_dir(dir.path(), "other")));
    EXPECT_TRUE(fs::exists(installation_state_path(dir.path(), "other")));
    EXPECT_TRUE(fs::exists(installations_dir(dir.path()) / "stray-file"));
}

// Ids that share an installation folder share its claim; while the claim is
// held, no clean-up touches the installation's "runtime" folder, and none
// leaves a lock file of its own behind.
TEST(SessionDirs, ARuntimeFolderInUseIsKeptByEveryCleanUp) {
    quorvel::testing::TempDir dir;
    const fs::path staging = installation_runtime_dir(dir.path(), "My Game") / "staging" / "update_r1_1";
    fs::create_directories(staging);
    // Collected in a set because directory_iterator gives its entries in no fixed order.
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(installations_dir(dir.path())))
            names.insert(entry.path().filename().string());
        return names;
    };
    {
        auto claim = claim_installation(dir.path(), "My Game");
        ASSERT_TRUE(claim) << claim.error().message();
        // "My Game" and "My.Game" both become "My_Game", so this claim meets the one already held,
        // even within the same process.
        auto same_folder = claim_installation(dir.path(), "My.Game");
        ASSERT_FALSE(same_folder);
        // The message names the id that this caller passed, not the folder or the id of the
        // holder.
        EXPECT_EQ(format_runtime_error(same_folder.error()), "Game 'My.Game' is being installed, updated or restored");
        remove_installation_runtime(dir.path(), "My Game");
        remove_installation_runtime(dir.path());
        EXPECT_TRUE(fs::is_directory(staging));
        // The claim's lock file lies beside the installation folder, so removing "runtime" could
        // not take it along.
        EXPECT_EQ(listing(), (std::set<std::string>{"My_Game", "My_Game.lock"}));
    }
    // The end of the claim has removed its lock file, so the next clean-up is free to work.
    EXPECT_EQ(listing(), std::set<std::string>{"My_Game"});
    remove_installation_runtime(dir.path());
    EXPECT_FALSE(fs::exists(installation_runtime_dir(dir.path(), "My Game")));
    // The clean-up has left no lock file of its own either.
    EXPECT_EQ(listing(), std::set<std::string>{"My_Game"});
}

// A session folder is made only under a lock that other launchers' clean-ups
// see: where the lock file cannot be made, the session does not start. And a
// clean-up that cannot open a session's lock file keeps its folder: it cannot
// tell whether the session runs.
TEST(SessionDirs, WithoutItsLockASessionNeitherStartsNorIsTakenForStale) {
    quorvel::testing::TempDir dir;
    const fs::path sessions = sessions_dir(dir.path());
    // Made beforehand so that the emptiness check below has a folder to look into.
    fs::create_directories(sessions);
    EXPECT_EQ(quorvel::testing::without_descriptors([&] {
                  // Both outcomes become text, so an unexpected start fails with the path it
                  // started in.
                  auto guard = SessionDirGuard::create(dir.path());
                  if (guard) return std::string("started in ") + guard->path().string();
                  return guard.error().message();
              }),
              std::string("I/O error: Too many open files (os error 24)"));
    EXPECT_TRUE(fs::is_empty(sessions)) << "neither a folder nor a lock file is left";

    // A lock file that opens for no one (here a link to itself).
    fs::create_directories(sessions / "s_000000000000000000000000" / "game");
    // The target is relative to the link's own folder, so the link leads back to itself and
    // opening it fails with a loop error. Unlike permission bits, this also holds for root.
    fs::create_symlink("s_000000000000000000000000.lock", sessions / "s_000000000000000000000000.lock");
    remove_stale_sessions(dir.path());
    // The folder survives although no process holds its lock: a lock that cannot be opened counts
    // as possibly in use.
    EXPECT_TRUE(fs::exists(sessions / "s_000000000000000000000000" / "game"));
}
