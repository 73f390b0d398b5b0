#pragma once
// Files: an owned descriptor with exact reads and whole writes, whole-file
// reads and writes. A file that something depends on is replaced through
// atomic_file.hpp instead, never written in place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "quorvel/base/bytes.hpp"

namespace quorvel::base {

// An operating-system I/O failure, carrying the system's own text of it.
struct IoError {
    std::string text;
    int code = 0;  // the system's error number, 0 for a failure that is none

    const std::string& message() const { return text; }
    static IoError from_errno(int code);
    static IoError from_error_code(const std::error_code& code);
    // The text of a read that ends before its buffer is full.
    static IoError unexpected_eof();
    // The text of a read refused because the path names no regular file.
    static IoError not_regular_file();

    friend bool operator==(const IoError&, const IoError&) = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

enum class FileAccess { owner_only, normal };

class File {
public:
    static IoResult<File> open_read(const std::filesystem::path& path);
    // Opens for reading without waiting for a writer when the path names a
    // FIFO; for files met in folders that the user chose, whatever they hold.
    static IoResult<File> open_read_nonblocking(const std::filesystem::path& path);
    // Creates the file, or empties it if it exists, for writing.
    static IoResult<File> create(const std::filesystem::path& path, FileAccess access = FileAccess::normal);
    // Takes ownership of an open descriptor.
    static File adopt(int fd) { return File(fd); }

    File() = default;
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    IoResult<std::uint64_t> size() const;
    // Reads exactly out.size() bytes at offset; a read that ends early fails
    // with unexpected_eof(). Does not move the sequential position.
    IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // One positioned read of up to out.size() bytes; 0 at the end of the file.
    IoResult<std::size_t> read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads from the sequential position until out is full or the file ends;
    // returns the number of bytes read.
    IoResult<std::size_t> read_fill(std::span<std::uint8_t> out);
    IoResult<void> read_exact(std::span<std::uint8_t> out);
    IoResult<void> write_all(ByteView bytes);
    IoResult<void> write_all_at(std::uint64_t offset, ByteView bytes);
    IoResult<void> seek(std::uint64_t offset);
    IoResult<void> sync();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

IoResult<Bytes> read_file(const std::filesystem::path& path);
// The same for a file that must be a regular file: anything else of that name
// fails at once, before a byte is read, so that a FIFO or a device never
// holds the caller up (a folder fails with the system's "Is a directory",
// anything else with "not a regular file").
IoResult<Bytes> read_regular_file(const std::filesystem::path& path);
IoResult<std::string> read_text_file(const std::filesystem::path& path);

// Writes directly over any old file: for files that nothing depends on
// (a new file in a fresh folder, a log).
IoResult<void> write_file(const std::filesystem::path& path, ByteView bytes, FileAccess access = FileAccess::normal);

}  // namespace quorvel::base
