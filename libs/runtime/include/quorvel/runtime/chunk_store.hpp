#pragma once
// The shared chunk store and the chunks of a release manifest. The store is a
// folder of one file per stored chunk, named by the chunk's stored hash and
// ".chunk", holding the stored bytes (compressed and sealed as the chunk's
// ManifestChunkEntry says). The page's downloads and the release publisher
// fill it; updates and play sessions read it; nothing deletes from it.
//
// A chunk file is never written in place: a reader meets the old file or the
// whole new one, and a chunk file that already holds the bytes its name
// claims is never replaced (another release may be built from it right now,
// and a write cut short would destroy it). New files go through a temporary
// name in the store (base/atomic_file.hpp), which "*.chunk" never matches.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::runtime {

// Only a stored hash of exactly 64 hexadecimal digits (either case) names a
// stored chunk; any other text is never made into a path.
bool is_stored_hash_text(std::string_view stored_hash_hex);

// store / (stored_hash_hex + ".chunk"), the hash used exactly as given.
std::filesystem::path stored_chunk_path(const std::filesystem::path& store, std::string_view stored_hash_hex);

// The store's folder, opened once, from which chunk files are opened by name
// relative to it: no path is built or walked for each chunk. The folder is
// opened when first needed; safe from several threads.
class ChunkStoreFolder {
public:
    explicit ChunkStoreFolder(std::filesystem::path store) : store_(std::move(store)) {}

    // The chunk file of the stored hash, opened for reading when it is a
    // regular file (links followed); nothing when it cannot be opened so or is
    // something else, and then the caller goes by its path as it would
    // without the folder. The hash must pass is_stored_hash_text.
    std::optional<base::File> open_regular(std::string_view stored_hash_hex) const;

private:
    std::filesystem::path store_;
    mutable std::once_flag opened_;
    mutable base::File folder_;  // closed when the store cannot be opened
};

// The whole file into out, whose capacity is reused.
base::IoResult<void> read_whole_file_into(const std::filesystem::path& path, base::Bytes& out);
// The same into a buffer of the chunk pipelines (nothing zero-filled), or,
// when the whole file fits in room, into room: the bytes read.
base::IoResult<std::span<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::span<std::uint8_t> room,
                                                        base::Buffer& overflow);
// The same from a file opened for reading, from its current offset.
base::IoResult<std::span<std::uint8_t>> read_whole_file(base::File& file, std::span<std::uint8_t> room,
                                                        base::Buffer& overflow);

// Whether the SHA-256 of the stored bytes, as 64 lower-case hexadecimal
// digits, is exactly the text the manifest gives (so an upper-case hash never
// matches).
bool stored_hash_matches(base::ByteView stored, std::string_view stored_hash_hex);

// Whether the file at path (links followed) is a regular file whose SHA-256
// is the stored hash, given as 64 lower-case hexadecimal digits. With an
// expected size, a file of any other size is not read. A file that cannot be
// read counts as not intact.
bool chunk_file_is_intact(const std::filesystem::path& path, std::string_view stored_hash_hex,
                          std::optional<std::uint64_t> expected_size = std::nullopt);

enum class ChunkFileWrite { written, kept };

// Makes bytes the chunk file of a stored hash (64 lower-case hexadecimal
// digits) in the store folder, which must exist. A file there that is intact
// stays as it is (kept), whatever the bytes; anything else at the name is
// replaced whole by the bytes, which are not checked against the hash: the
// store is addressed by the name its writer gives, and every reader checks.
base::IoResult<ChunkFileWrite> store_chunk_file(const std::filesystem::path& store, std::string_view stored_hash_hex,
                                                base::ByteView bytes);

// Opens the stored bytes of one chunk entry into plain, in this order: the
// compression and encryption bytes (MalformedIndex), the nonce ("invalid
// chunk nonce hex", "chunk nonce must be 24 bytes") and the content id
// ("invalid content_id hex", "content_id must be 32 bytes"; both
// MalformedChunkTable), then open_chunk with the associated data of the
// release's game_id and release_id and the entry's file_id, chunk_index and
// content id. stored is used as scratch; both buffers keep their capacity.
format::Result<void> open_manifest_chunk(std::string_view game_id, std::string_view release_id,
                                         const format::ManifestChunkEntry& entry, const base::Key32* key,
                                         base::Bytes& stored, base::Bytes& plain);
// The same on memory the caller owns (format::open_chunk_span): the plain
// bytes come back as a view into stored or into out, which has room for the
// entry's uncompressed_size + 1 bytes, with the content id that proved them.
struct OpenedChunk {
    base::ByteView plain;
    base::Digest content_id{};
};
format::Result<OpenedChunk> open_manifest_chunk(std::string_view game_id, std::string_view release_id,
                                                const format::ManifestChunkEntry& entry, const base::Key32* key,
                                                std::span<std::uint8_t> stored, std::span<std::uint8_t> out);

}  // namespace quorvel::runtime
