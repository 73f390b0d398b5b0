#include "chunk_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::compiler::chunk_file {

bool present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

base::IoResult<void> write_all(int fd, base::ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(base::IoError::from_errno(errno));
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

}  // namespace

base::IoResult<Outcome> write_new(const std::filesystem::path& path, base::ByteView bytes) {
    // O_EXCL: an entry that appeared since present() is not replaced, and a
    // link at the name is never followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Outcome::already_present;
        return std::unexpected(base::IoError::from_errno(errno));
    }
    auto written = write_all(fd, bytes);
    if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(base::IoError::from_errno(errno));
    if (!written) {
        ::unlink(path.c_str());
        return std::unexpected(std::move(written.error()));
    }
    return Outcome::written;
}

}  // namespace quorvel::compiler::chunk_file
