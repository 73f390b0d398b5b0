#pragma once
// The chunk table section ("QVCK"): one 116-byte record per stored chunk, in
// the order the writer stored them, little-endian throughout.
//
//   "QVCK" | chunk_count u32 | chunk_count x 116-byte record

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/bytes.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/kinds.hpp"

namespace quorvel::format {

inline constexpr std::array<std::uint8_t, 4> kChunkTableMagic = {'Q', 'V', 'C', 'K'};
inline constexpr std::uint32_t kMaxChunkCount = 2000000;
inline constexpr std::size_t kChunkRecordSize = 116;
// A stored chunk may outgrow its plain form by zstd's framing and the AEAD tag.
inline constexpr std::uint32_t kMaxStoredChunkSize = kMaxChunkSize + 4096;

struct ChunkRecord {
    std::uint32_t chunk_index = 0;  // position in the table
    std::uint32_t file_id = 0;
    CompressionKind compression = CompressionKind::none;
    EncryptionKind encryption = EncryptionKind::none;
    std::uint16_t reserved = 0;        // carried unchanged, never interpreted
    std::uint64_t payload_offset = 0;  // from the start of the payload section
    std::uint32_t stored_size = 0;
    std::uint32_t uncompressed_size = 0;
    base::AeadNonce nonce{};     // all zero when not encrypted
    base::Digest content_id{};   // SHA-256 of the plain chunk
    base::Digest stored_hash{};  // SHA-256 of the stored bytes

    friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

// Decodes the whole section and applies validate_chunk_table with the size
// of the payload section.
Result<std::vector<ChunkRecord>> parse_chunk_table(base::ByteView section, std::uint64_t payload_size);

// One record; checks the kind bytes (MalformedIndex) and the size limits.
Result<ChunkRecord> decode_chunk_record(std::span<const std::uint8_t, kChunkRecordSize> record);

// The count limit; then record by record: contiguous chunk_index, stored
// bytes inside the payload, and for encrypted chunks a nonce that is neither
// all zero nor seen before.
// Its working list is made in `memory`.
Result<void> validate_chunk_table(std::span<const ChunkRecord> records, std::uint64_t payload_size,
                                  std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Checks nothing: the writer validates first.
base::Bytes encode_chunk_table(std::span<const ChunkRecord> records);
// The same into `out`, whose bytes it replaces.
void encode_chunk_table(std::span<const ChunkRecord> records, base::Buffer& out);

}  // namespace quorvel::format
