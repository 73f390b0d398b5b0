#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/base/open_batch.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

namespace {

// What opening the path alone gives: the reference for every way of batching.
std::optional<IoError> open_alone(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return IoError::from_errno(errno);
    ::close(fd);
    return std::nullopt;
}

void make_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace

// Files of every kind, more than one batch of them, each opened by name in
// its folder or by path, through the ring or one by one: each outcome is
// that of opening its path alone.
TEST(OpenBatch, EachOutcomeIsThatOfOpeningThePathAlone) {
    quorvel::testing::TempDir dir;
    const std::string folder = dir.path().native() + "/";
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) {
        std::string name = "f" + std::to_string(i);
        switch (i % 10) {
            case 0: break;  // missing
            case 1: ASSERT_EQ(::mkfifo((folder + name).c_str(), 0644), 0); break;
            case 2: make_socket(folder + name); break;
            case 3: fs::create_directory(folder + name); break;
            case 4: fs::create_symlink("nowhere", folder + name); break;
            case 5: fs::create_symlink("f6", folder + name); break;
            default: ASSERT_TRUE(write_file(folder + name, as_bytes("x"))); break;
        }
        names.push_back(folder + name);
    }
    // A path the system refuses as too long, of a name that opens in the folder.
    names.push_back(folder + std::string(PATH_MAX, 'x').substr(0, PATH_MAX - 4) + "/f6");

    int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    std::vector<std::optional<IoError>> expected;
    for (const auto& path : names) expected.push_back(open_alone(path));
    EXPECT_EQ(expected.back(), IoError::from_errno(ENAMETOOLONG));
    EXPECT_EQ(expected[1], std::nullopt) << "a FIFO opens without waiting";
    EXPECT_EQ(expected[2], IoError::from_errno(ENXIO));

    for (bool ring : {true, false}) {
        for (int fd : {folder_fd, -1}) {
            std::vector<OpenTry> tries;
            for (const auto& path : names)
                tries.push_back({&path, fd, std::string_view(path).substr(path.rfind('/') + 1)});
            std::vector<std::optional<IoError>> failures(tries.size(), IoError::from_errno(EIO));
            OpenBatch batch(ring);
            batch.run(tries, failures);
            batch.run(tries, failures);  // a batch serves again
            EXPECT_EQ(failures, expected) << "ring " << ring << ", folder " << fd;
        }
    }
    ::close(folder_fd);
}
