/*
 * Compares FolderOpener with the plain system calls over a list of paths, using a single opener so
 * that what it keeps from one path is in play for the next. Return values and error numbers have
 * to agree, and on success the inode does too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "quorvel/base/folder_opener.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

TEST(FolderOpener, AnswersAsTheFullPathDoes) {
    // Each path is opened and looked at through one opener, in this order
    // (so the folder kept open changes, returns and fails), and the answer
    // must be what open(2) and stat(2) give for the full path.
    quorvel::testing::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "a" / "b");
    ASSERT_TRUE(write_file(d / "a" / "one", as_bytes("1")));
    ASSERT_TRUE(write_file(d / "a" / "two", as_bytes("22")));
    ASSERT_TRUE(write_file(d / "a" / "b" / "three", as_bytes("333")));
    ASSERT_TRUE(write_file(d / "plain", as_bytes("file")));
    fs::create_symlink(d / "a", d / "link");
    ASSERT_EQ(::mkfifo((d / "a" / "pipe").c_str(), 0600), 0);

    // Failures differ in kind: "missing" lacks only the last name, "nowhere/x" lacks the folder
    // itself, and "plain/below" uses a file as a folder, which gives ENOTDIR instead of ENOENT.
    const std::vector<fs::path> paths = {
        d / "a" / "one",
        d / "a" / "two",
        d / "a" / "missing",
        d / "a" / "b" / "three",
        d / "a" / "one",
        d / "link" / "two",
        d / "a" / "b",
        d / "a" / "b" / "",
        d / "plain" / "below",
        d / "nowhere" / "x",
        d / "a" / "b" / ".." / "one",
        "/",
        "relative-name",
        d / "a" / "pipe",
    };
    FolderOpener opener;
    for (const auto& path : paths) {
        // Zeroed so that after a failed stat the mode is 0, which the checks below take for
        // neither a FIFO nor a regular file.
        struct stat expected {
        }, got{};
        errno = 0;
        const int expected_rc = ::stat(path.c_str(), &expected);
        // Saved at once, since the next call may overwrite errno; on success its value means
        // nothing and 0 stands in.
        const int expected_errno = expected_rc == 0 ? 0 : errno;
        errno = 0;
        const int got_rc = opener.stat(path, got);
        EXPECT_EQ(got_rc, expected_rc) << path;
        EXPECT_EQ(got_rc == 0 ? 0 : errno, expected_errno) << path;
        if (got_rc == 0) {
            EXPECT_EQ(got.st_ino, expected.st_ino) << path;
            EXPECT_EQ(got.st_size, expected.st_size) << path;
        }
        if (S_ISFIFO(expected.st_mode)) continue;  // opening it for reading would wait for a writer

        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int open_errno = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        auto opened = opener.open_read(path);
        EXPECT_EQ(opened.has_value(), fd >= 0) << path;
        if (!opened) {
            EXPECT_EQ(opened.error().message(), IoError::from_errno(open_errno).message()) << path;
        } else if (S_ISREG(expected.st_mode)) {
            // The inode shows that the descriptor is for the same file, not merely that some open
            // succeeded.
            struct stat st {};
            ASSERT_EQ(::fstat(opened->fd(), &st), 0);
            EXPECT_EQ(st.st_ino, expected.st_ino) << path;
        }
    }
}
