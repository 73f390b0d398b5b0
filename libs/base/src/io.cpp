/*
 * Wraps POSIX file descriptors, and builds whole-file reads and writes on them, with system
 * failures returned as IoError values. A File owns its descriptor, where a negative number means
 * none, and closes it when destroyed or assigned over. The exact, filling and write-all transfers
 * carry on after short counts and interrupted calls. Transfers that take an offset leave the file
 * position alone; the others advance it.
 */
#include "quorvel/base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::base {

namespace fs = std::filesystem;

IoError IoError::from_errno(int code) {
    return IoError{std::system_category().message(code) + " (os error " + std::to_string(code) + ")", code};
}

IoError IoError::from_error_code(const std::error_code& code) {
    // On Linux both categories use errno numbers, so the code can be kept; an error of another
    // category keeps only its message.
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return from_errno(code.value());
    return IoError{code.message()};
}

IoError IoError::unexpected_eof() { return IoError{"failed to fill whole buffer"}; }

IoError IoError::not_regular_file() { return IoError{"not a regular file"}; }

namespace {
// To be called straight after the failing call, since a later one may overwrite errno.
std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }
}  // namespace

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<File> File::open_read(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    return File(fd);
}

IoResult<File> File::open_read_nonblocking(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error();
    return File(fd);
}

IoResult<File> File::create(const fs::path& path, FileAccess access) {
    mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    // The mode counts only when the file is created, and the umask narrows it. An existing file
    // loses its content here but keeps its permissions, which is why owner_only sets them again
    // below.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    if (access == FileAccess::owner_only && ::fchmod(fd, 0600) != 0) {
        // Saved first, because close may change errno.
        int code = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(code));
    }
    return File(fd);
}

IoResult<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
}

// Asks again for what is missing: if 10 bytes are wanted and 6 arrive, the next call reads 4 at
// offset + 6. When the file ends early the result is an error, though the front of out has already
// been overwritten.
IoResult<void> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) return std::unexpected(IoError::unexpected_eof());
        done += static_cast<std::size_t>(got);
    }
    return {};
}

// Makes one successful read, which may be shorter than out; 0 for a non-empty out means the offset
// is at or past the end.
IoResult<std::size_t> File::read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    for (;;) {
        ssize_t got = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return last_error();
    }
}

// A count below out.size() means the end of the file was reached, which read_exact and read_all
// rely on. After an error the position may already have moved, and the count read so far is not
// reported.
IoResult<std::size_t> File::read_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::read(fd_, out.data() + done, out.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

IoResult<void> File::read_exact(std::span<std::uint8_t> out) {
    auto got = read_fill(out);
    if (!got) return std::unexpected(got.error());
    if (*got != out.size()) return std::unexpected(IoError::unexpected_eof());
    return {};
}

// On failure some of the bytes may already be in the file, and the caller is not told how many.
IoResult<void> File::write_all(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

IoResult<void> File::write_all_at(std::uint64_t offset, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

IoResult<void> File::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
}

IoResult<void> File::sync() {
    if (::fsync(fd_) != 0) return last_error();
    return {};
}

namespace {

IoResult<Bytes> read_all(File& file) {
    // From 4 GiB up, or when the size cannot be had, nothing is reserved and the buffer grows as
    // data arrives.
    Bytes out;
    // The size is only a hint: the file may grow or shrink while it is read.
    if (auto size = file.size(); size && *size < (std::uint64_t{1} << 32)) out.reserve(static_cast<std::size_t>(*size));
    std::uint8_t buffer[65536];
    for (;;) {
        auto got = file.read_fill(buffer);
        if (!got) return std::unexpected(got.error());
        out.insert(out.end(), buffer, buffer + *got);
        // Only a short fill ends the loop, so a file of exactly 65536 bytes takes a second pass
        // that reads 0.
        if (*got < sizeof buffer) break;
    }
    return out;
}

}  // namespace

IoResult<Bytes> read_file(const fs::path& path) {
    auto file = File::open_read(path);
    if (!file) return std::unexpected(file.error());
    return read_all(*file);
}

IoResult<Bytes> read_regular_file(const fs::path& path) {
    // Opened without waiting, so that a FIFO without a writer opens at once
    // and is then refused by its type.
    auto file = File::open_read_nonblocking(path);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    // Asks the open descriptor rather than the path, so the type checked is that of the very file
    // being read.
    if (::fstat(file->fd(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::not_regular_file());
    return read_all(*file);
}

IoResult<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(as_text(*bytes));
}

// The old content is cut off before the first write, so a failure can leave the file empty or
// partly written.
IoResult<void> write_file(const fs::path& path, ByteView bytes, FileAccess access) {
    auto file = File::create(path, access);
    if (!file) return std::unexpected(file.error());
    return file->write_all(bytes);
}

}  // namespace quorvel::base
