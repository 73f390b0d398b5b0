#pragma once
// The shared chunk store and the chunks of a release manifest. The store is a
// folder of one file per stored chunk, named by the chunk's stored hash and
// ".chunk", holding the stored bytes (compressed and sealed as the chunk's
// ManifestChunkEntry says). The page's downloads and the release publisher
// fill it; updates and play sessions read it; nothing deletes from it.

#include <filesystem>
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

// The whole file into out, whose capacity is reused.
base::IoResult<void> read_whole_file_into(const std::filesystem::path& path, base::Bytes& out);
// The same into a buffer of the chunk pipelines (nothing zero-filled), or,
// when the whole file fits in room, into room: the bytes read.
base::IoResult<std::span<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::span<std::uint8_t> room,
                                                        base::Buffer& overflow);

// Whether the SHA-256 of the stored bytes, as 64 lower-case hexadecimal
// digits, is exactly the text the manifest gives (so an upper-case hash never
// matches).
bool stored_hash_matches(base::ByteView stored, std::string_view stored_hash_hex);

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
