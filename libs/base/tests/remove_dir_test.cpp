/*
 * Checks the removal of folder trees, both directly and through remove_dir_with_retries, which
 * sleeps between tries by calling a function it is given. The tests pass functions that record the
 * pauses or change the disk, so no real time is spent and the number of pauses can be checked.
 * Links have to go without touching what they name, and a path that is missing or is a plain file
 * gives the system's error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/base/remove_dir.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The function from sleeper() holds a pointer to this object, so the log must stay in place and
// outlive it.
struct SleepLog {
    std::vector<milliseconds> pauses;
    Sleeper sleeper() {
        return [this](milliseconds pause) { pauses.push_back(pause); };
    }
};

}  // namespace

TEST(RemoveDir, RemovesATreeAtTheFirstTryWithoutSleeping) {
    quorvel::testing::TempDir dir;
    const auto tree = dir.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    ASSERT_TRUE(write_file(tree / "a" / "b" / "f.txt", as_bytes("x")));
    SleepLog log;
    EXPECT_TRUE(remove_dir_with_retries(tree, log.sleeper()));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(log.pauses.empty());
}

TEST(RemoveDir, GivesUpAfterEightTriesWithGrowingSleepsAndTheLastError) {
    quorvel::testing::TempDir dir;
    SleepLog log;
    auto result = remove_dir_with_retries(dir.path() / "missing", log.sleeper());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
    // Pause n lasts n * 120 ms, from 120 up to 8 * 120 = 960, or 4320 ms in all. Comparing the
    // whole list fixes the number, order and length of the pauses.
    const std::vector<milliseconds> expected = {milliseconds(120), milliseconds(240), milliseconds(360),
                                                milliseconds(480), milliseconds(600), milliseconds(720),
                                                milliseconds(840), milliseconds(960)};
    EXPECT_EQ(log.pauses, expected);
}

TEST(RemoveDir, SucceedsAtTheFirstTryThatWorks) {
    // A file where the folder should be is refused; the test puts a folder
    // there during the third sleep, and the fourth try removes it.
    quorvel::testing::TempDir dir;
    const auto tree = dir.path() / "tree";
    ASSERT_TRUE(write_file(tree, as_bytes("not a folder")));
    int sleeps = 0;
    auto result = remove_dir_with_retries(tree, [&](milliseconds) {
        // The count rises before the comparison, so the swap happens once, within the third pause.
        // The file must go first, because a folder cannot be created under a name that is taken.
        if (++sleeps == 3) {
            fs::remove(tree);
            fs::create_directories(tree / "inner");
        }
    });
    EXPECT_TRUE(result);
    // No pause follows the try that succeeds.
    EXPECT_EQ(sleeps, 3);
    EXPECT_FALSE(fs::exists(tree));
}

TEST(RemoveDir, RemovesALinkWithoutFollowingIt) {
    quorvel::testing::TempDir dir;
    fs::create_directories(dir.path() / "target");
    ASSERT_TRUE(write_file(dir.path() / "target" / "keep.txt", as_bytes("kept")));
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
    EXPECT_TRUE(remove_dir_tree(dir.path() / "link"));
    // Plain exists() follows links and would report a leftover dangling link as absent;
    // symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
    EXPECT_TRUE(fs::exists(dir.path() / "target" / "keep.txt"));

    ASSERT_TRUE(write_file(dir.path() / "file", as_bytes("f")));
    auto refused = remove_dir_tree(dir.path() / "file");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Not a directory (os error 20)");
}

TEST(RemoveDir, RemovesWideAndDeepTreesAndOnlyTheLinksThatPointOut) {
    // Folders of many files (removed in pieces side by side), a chain of
    // folders deeper than the levels held open at once, links to a folder
    // and a file outside the tree: the tree goes, what the links name stays.
    quorvel::testing::TempDir dir;
    const auto outside = dir.path() / "outside";
    fs::create_directories(outside / "inner");
    ASSERT_TRUE(write_file(outside / "inner" / "keep.txt", as_bytes("kept")));
    ASSERT_TRUE(write_file(outside / "keep.txt", as_bytes("kept")));

    const auto tree = dir.path() / "tree";
    for (int d = 0; d < 3; ++d) {
        fs::create_directories(tree / ("d" + std::to_string(d)));
        for (int f = 0; f < 600; ++f)
            ASSERT_TRUE(write_file(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), as_bytes("x")));
    }
    fs::path deep = tree / "deep";
    // The path ends in l0/l1/.../l39, 40 levels below "deep".
    for (int level = 0; level < 40; ++level) deep /= "l" + std::to_string(level);
    fs::create_directories(deep);
    ASSERT_TRUE(write_file(deep / "bottom.txt", as_bytes("b")));
    // The links sit at different depths: among 600 files, at the bottom of the chain and near its
    // top. Following a folder link while deleting would reach the kept files in "outside".
    fs::create_directory_symlink(outside, tree / "d0" / "to-folder");
    fs::create_symlink(outside / "keep.txt", deep / "to-file");
    fs::create_directory_symlink(outside, tree / "deep" / "l0" / "to-folder");

    EXPECT_TRUE(remove_dir_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "inner" / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}
