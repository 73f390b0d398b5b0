/*
 * Hashes and measures a file in one pass, through a buffer of 1 MiB whatever the file's length.
 */
#include "file_digest.hpp"

#include <vector>

namespace quorvel::runtime {

base::IoResult<FileDigest> digest_file(const std::filesystem::path& path) {
    auto file = base::File::open_read(path);
    if (!file) return std::unexpected(file.error());
    base::Sha256 hash;
    FileDigest out;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
        auto got = file->read_fill(buffer);
        if (!got) return std::unexpected(got.error());
        hash.update(base::ByteView(buffer.data(), *got));
        out.size += *got;
        // A block that is not full marks the end; a file of exactly 1 MiB takes a second read of 0
        // bytes.
        if (*got < buffer.size()) break;
    }
    out.digest = hash.finish();
    return out;
}

}  // namespace quorvel::runtime
