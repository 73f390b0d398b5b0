/*
 * Reads, checks and writes the shared store's chunk files, each named by the hash of its stored
 * bytes, and opens chunks as a manifest entry describes them. Reading a file and proving its bytes
 * are separate steps: the readers return whatever the file holds, and a caller compares that with
 * the stored hash before use. Opening then turns the stored bytes into plain ones, using the
 * entry's compression, encryption, nonce and content id.
 */
#include "quorvel/runtime/chunk_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/kinds.hpp"

namespace quorvel::runtime {

namespace ce = format::container_error;

// A text that passes holds no '/' or '.', so it is a single file name and cannot lead out of the
// store folder.
bool is_stored_hash_text(std::string_view stored_hash_hex) {
    return stored_hash_hex.size() == 64 && std::all_of(stored_hash_hex.begin(), stored_hash_hex.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Puts the text into the name as it stands; checking it with is_stored_hash_text is left to the
// caller.
std::filesystem::path stored_chunk_path(const std::filesystem::path& store, std::string_view stored_hash_hex) {
    return store / (std::string(stored_hash_hex) + ".chunk");
}

base::IoResult<void> read_whole_file_into(const std::filesystem::path& path, base::Bytes& out) {
    auto file = base::File::open_read(path);
    if (!file) return std::unexpected(file.error());
    // The size only sets the first read; the file may still grow or shrink.
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    // One byte more than the reported size lets an unchanged file end in one pass: 100 bytes read
    // into a buffer of 101 leave it short, which marks the end. The first buffer stops at 1 GiB
    // plus one byte, and larger files grow it by doubling.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*size, std::uint64_t{1} << 30)) + 1);
    std::size_t filled = 0;
    for (;;) {
        auto got = file->read_fill(std::span(out.data() + filled, out.size() - filled));
        if (!got) return std::unexpected(got.error());
        filled += *got;
        if (filled < out.size()) break;
        out.resize(out.size() * 2);
    }
    out.resize(filled);
    return {};
}

std::optional<base::File> ChunkStoreFolder::open_regular(std::string_view stored_hash_hex) const {
    // The folder is opened once, even with several threads calling, and later lookups go through
    // that descriptor. A failed opening is not tried again, so this object then finds no chunks
    // for the rest of its life.
    std::call_once(opened_, [this] {
        const int fd = ::open(store_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) folder_ = base::File::adopt(fd);
    });
    if (!folder_.is_open()) return std::nullopt;
    const std::string name = std::string(stored_hash_hex) + ".chunk";
    // Non-blocking, so that a FIFO at the name is looked at, never waited on;
    // reads of a regular file do not notice.
    const int fd = ::openat(folder_.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    base::File file = base::File::adopt(fd);
    struct stat st {};
    // A folder, FIFO or device at the name counts as no chunk, just like a missing file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file;
}

base::IoResult<std::span<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::span<std::uint8_t> room,
                                                        base::Buffer& overflow) {
    auto file = base::File::open_read(path);
    if (!file) return std::unexpected(file.error());
    return read_whole_file(*file, room, overflow);
}

// The result points into room when the file fits and into overflow otherwise, so it is valid only
// while that buffer lives unchanged.
base::IoResult<std::span<std::uint8_t>> read_whole_file(base::File& file, std::span<std::uint8_t> room,
                                                        base::Buffer& overflow) {
    std::size_t filled = 0;
    if (!room.empty()) {
        auto got = file.read_fill(room);
        if (!got) return std::unexpected(got.error());
        if (*got < room.size()) return room.first(*got);
        // Room is full: the file may go on, into the overflow buffer.
        std::uint8_t probe = 0;
        // A full room does not tell whether the file ended there, so one more byte is tried. With
        // a room of 8, a file of 8 bytes yields nothing here and room is returned; a file of 9
        // yields its last byte and moves to overflow.
        auto more = file.read_fill(std::span(&probe, 1));
        if (!more) return std::unexpected(more.error());
        if (*more == 0) return room;
        // Twice the room plus one leaves space after the bytes already held: a room of 8 gives 17,
        // of which 9 are filled.
        overflow.resize_anew(2 * room.size() + 1);
        std::memcpy(overflow.data(), room.data(), room.size());
        overflow.data()[room.size()] = probe;
        filled = room.size() + 1;
    } else {
        // The size only sets the first read; the file may still grow or shrink.
        auto size = file.size();
        if (!size) return std::unexpected(size.error());
        overflow.resize_anew(static_cast<std::size_t>(std::min<std::uint64_t>(*size, std::uint64_t{1} << 30)) + 1);
    }
    for (;;) {
        auto read = file.read_fill(std::span(overflow.data() + filled, overflow.size() - filled));
        if (!read) return std::unexpected(read.error());
        filled += *read;
        if (filled < overflow.size()) break;
        // The bytes read so far must survive the growth, as the next read continues at filled.
        overflow.resize(overflow.size() * 2);
    }
    overflow.resize(filled);
    return overflow.span();
}

// Compares text, so a hash spelled in the other letter case does not match.
bool stored_hash_matches(base::ByteView stored, std::string_view stored_hash_hex) {
    return format::digest_to_hex(base::sha256(stored)) == stored_hash_hex;
}

bool chunk_file_is_intact(const std::filesystem::path& path, std::string_view stored_hash_hex,
                          std::optional<std::uint64_t> expected_size) {
    // Non-blocking, so that a FIFO at the name is looked at, never waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    base::File file = base::File::adopt(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A wrong size is refused before anything is read or hashed. Without an expected size the hash
    // alone decides.
    if (expected_size && static_cast<std::uint64_t>(st.st_size) != *expected_size) return false;
    constexpr std::size_t kBuffer = std::size_t{1} << 18;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
    base::Sha256 hash;
    for (;;) {
        auto got = file.read_fill(std::span(buffer.get(), kBuffer));
        if (!got) return false;
        hash.update(base::ByteView(buffer.get(), *got));
        // A short read marks the end. A file of exactly 256 KiB needs a second pass that reads 0
        // bytes, and adding nothing leaves the hash unchanged.
        if (*got < kBuffer) break;
    }
    return format::digest_to_hex(hash.finish()) == stored_hash_hex;
}

base::IoResult<ChunkFileWrite> store_chunk_file(const std::filesystem::path& store, std::string_view stored_hash_hex,
                                                base::ByteView bytes) {
    const std::filesystem::path path = stored_chunk_path(store, stored_hash_hex);
    // An intact file is left alone, while a damaged one is written anew. The given bytes are not
    // hashed here, so the caller must have matched them to the name.
    if (chunk_file_is_intact(path, stored_hash_hex)) return ChunkFileWrite::kept;
    if (auto written = base::write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
    return ChunkFileWrite::written;
}

format::Result<OpenedChunk> open_manifest_chunk(std::string_view game_id, std::string_view release_id,
                                                const format::ManifestChunkEntry& entry, const base::Key32* key,
                                                std::span<std::uint8_t> stored, std::span<std::uint8_t> out) {
    auto compression = format::compression_from_byte(entry.compression);
    if (!compression) return std::unexpected(compression.error());
    auto encryption = format::encryption_from_byte(entry.encryption);
    if (!encryption) return std::unexpected(encryption.error());

    // Nonce and content id are required of every entry, even one that is not encrypted. Their
    // lengths are checked because the copies below go into fixed arrays with no bounds check of
    // their own.
    auto nonce_bytes = base::from_hex(entry.nonce_hex);
    if (!nonce_bytes) return format::fail(ce::MalformedChunkTable{"invalid chunk nonce hex"});
    if (nonce_bytes->size() != 24) return format::fail(ce::MalformedChunkTable{"chunk nonce must be 24 bytes"});
    auto content_bytes = base::from_hex(entry.content_id);
    if (!content_bytes) return format::fail(ce::MalformedChunkTable{"invalid content_id hex"});
    if (content_bytes->size() != 32) return format::fail(ce::MalformedChunkTable{"content_id must be 32 bytes"});

    base::AeadNonce nonce{};
    std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
    base::Digest content_id{};
    std::copy(content_bytes->begin(), content_bytes->end(), content_id.begin());

    // The associated data ties an encrypted chunk to its game, release, file, index and content,
    // so the same bytes presented under another entry fail authentication.
    auto aad = format::chunk_aad(game_id, release_id, entry.file_id, entry.chunk_index, content_id);
    auto plain = format::open_chunk_span(
        stored, entry.chunk_index, entry.uncompressed_size, content_id, *compression == format::CompressionKind::zstd,
        *encryption == format::EncryptionKind::xchacha20_poly1305, nonce, key, aad, out);
    if (!plain) return std::unexpected(plain.error());
    return OpenedChunk{*plain, content_id};
}

format::Result<void> open_manifest_chunk(std::string_view game_id, std::string_view release_id,
                                         const format::ManifestChunkEntry& entry, const base::Key32* key,
                                         base::Bytes& stored, base::Bytes& plain) {
    // Only a compressed chunk needs separate room for its output. An entry claiming more than
    // kMaxChunkSize gets none, so its claim cannot force a large allocation.
    if (entry.compression != 0 && entry.uncompressed_size <= format::kMaxChunkSize)
        plain.resize(std::size_t{entry.uncompressed_size} + 1);
    auto opened = open_manifest_chunk(game_id, release_id, entry, key, std::span<std::uint8_t>(stored),
                                      std::span<std::uint8_t>(plain));
    if (!opened) {
        // On failure the caller gets an empty buffer, never partly written output.
        plain.clear();
        return std::unexpected(opened.error());
    }
    // The opened bytes may lie inside stored or inside plain itself, so they are copied to a new
    // buffer before plain is replaced.
    base::Bytes out(opened->plain.begin(), opened->plain.end());
    plain = std::move(out);
    return {};
}

}  // namespace quorvel::runtime
