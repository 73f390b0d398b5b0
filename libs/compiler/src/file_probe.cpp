/*
 * Answers small questions about a file's bytes, reading it block by block. Each probe opens its
 * file through open_regular and takes a read shorter than it asked for as the end of the file. A
 * failure to open or read comes back as false or nullopt, without its cause.
 */
#include "file_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "text.hpp"

namespace quorvel::compiler::probe {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

base::IoResult<base::File> open_regular(const std::filesystem::path& path) {
    auto file = base::File::open_read_nonblocking(path);
    if (!file) return file;
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so the file examined is the one
    // that gets read even if the path is replaced meanwhile.
    if (::fstat(file->fd(), &st) != 0) return std::unexpected(base::IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(base::IoError{"not a regular file"});
    return file;
}

bool file_contains(const std::filesystem::path& path, std::string_view needle) {
    auto file = open_regular(path);
    // An empty needle counts as found in any file that opens; returning here also keeps the
    // subtraction below from wrapping around.
    if (!file || needle.empty()) return file.has_value();
    // Each block is searched behind the last needle.size() - 1 bytes of the
    // one before, so a match that spans two blocks is found too.
    const std::size_t keep = needle.size() - 1;
    std::vector<char> buffer(keep + kBlockSize);
    std::size_t carried = 0;
    for (;;) {
        auto got = file->read_fill(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()) + carried, kBlockSize));
        if (!got) return false;
        std::size_t filled = carried + *got;
        std::string_view window(buffer.data(), filled);
        if (window.find(needle) != std::string_view::npos) return true;
        if (*got < kBlockSize) return false;
        // With a 5-byte needle, the last 4 bytes move to the front and the next block lands at
        // offset 4. A needle longer than the bytes read so far keeps them all. The ranges can
        // overlap for a long needle, hence memmove.
        carried = std::min(keep, filled);
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
    }
}

std::optional<std::string> leading_lines_if_utf8(const std::filesystem::path& path, std::size_t max_lines) {
    auto file = open_regular(path);
    if (!file) return std::nullopt;
    text::Utf8Validator validator;
    std::string kept;
    std::size_t line_feeds = 0;
    std::vector<std::uint8_t> block(kBlockSize);
    for (;;) {
        auto got = file->read_fill(block);
        if (!got) return std::nullopt;
        std::string_view piece(reinterpret_cast<const char*>(block.data()), *got);
        // The whole file must be valid UTF-8; only its first lines are kept.
        validator.feed(piece);
        // A line longer than the block is taken piece by piece, and line_feeds rises only when its
        // end is reached. Once enough lines are kept, later blocks are only validated.
        while (line_feeds < max_lines && !piece.empty()) {
            std::size_t feed = piece.find('\n');
            std::size_t take = feed == std::string_view::npos ? piece.size() : feed + 1;
            kept.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (feed != std::string_view::npos) ++line_feeds;
        }
        if (*got < block.size()) break;
    }
    // finish also rejects a file that ends in the middle of a sequence.
    if (!validator.finish()) return std::nullopt;
    return kept;
}

std::optional<std::array<std::uint8_t, 4>> first_four_bytes(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    auto got = file->read_fill(bytes);
    if (!got || *got < bytes.size()) return std::nullopt;
    return bytes;
}

}  // namespace quorvel::compiler::probe
