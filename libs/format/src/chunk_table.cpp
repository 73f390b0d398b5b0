/*
 * Reads, checks and writes the chunk table: an 8-byte header with magic and record count, then
 * fixed-size little-endian records. Parsing checks the header and the exact length, decodes the
 * records one by one, then runs the whole-table checks on indexes, payload ranges and nonces; the
 * first failure ends it. Both encoders size their output first and share one routine that writes
 * the fields in the order the decoder reads them. The encoders check nothing themselves, so
 * records built elsewhere need validate_chunk_table first.
 */
#include "quorvel/format/chunk_table.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "first_repeat.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

// Caps only the up-front reservation; a longer table is still accepted and its vector grows as
// records arrive.
constexpr std::size_t kMaxReserve = 4096;

std::unexpected<ContainerError> malformed(std::string detail) {
    return fail(ce::MalformedChunkTable{std::move(detail)});
}

bool is_encrypted(const ChunkRecord& record) { return record.encryption == EncryptionKind::xchacha20_poly1305; }

// The first encrypted record whose nonce an earlier encrypted record has. An
// all-zero nonce fails on its own before it could repeat, so it is left out.
std::optional<std::uint32_t> first_duplicate_nonce(std::span<const ChunkRecord> records,
                                                   std::pmr::memory_resource* memory) {
    // The position is the index in the full table, not among the encrypted records, so
    // validate_chunk_table can compare it with its loop counter.
    struct Key {
        base::AeadNonce nonce;
        std::uint32_t position;
    };
    std::pmr::vector<Key> keys(memory);
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (is_encrypted(records[i]) && !base::all_zero(records[i].nonce))
            keys.push_back({records[i].nonce, static_cast<std::uint32_t>(i)});
    return detail::first_repeat(
        std::move(keys),
        [](const Key& a, const Key& b) {
            // Equal nonces are ordered by position, so the earliest holder leads its run. With
            // nonces A, B, A at 0, 1, 2 and A below B, the order is A0, A2, B1 and the repeat is
            // 2.
            int order = std::memcmp(a.nonce.data(), b.nonce.data(), a.nonce.size());
            return order != 0 ? order < 0 : a.position < b.position;
        },
        [](const Key& a, const Key& b) { return a.nonce == b.nonce; });
}

}  // namespace

Result<ChunkRecord> decode_chunk_record(std::span<const std::uint8_t, kChunkRecordSize> record) {
    const std::uint8_t* at = record.data();
    // Both kind bytes are converted before the record is filled, so an unknown value returns the
    // converter's error.
    auto compression = compression_from_byte(at[8]);
    if (!compression) return std::unexpected(compression.error());
    auto encryption = encryption_from_byte(at[9]);
    if (!encryption) return std::unexpected(encryption.error());

    ChunkRecord out;
    out.chunk_index = base::load_le<std::uint32_t>(at);
    out.file_id = base::load_le<std::uint32_t>(at + 4);
    out.compression = *compression;
    out.encryption = *encryption;
    // Kept as read and not checked, so decoding and encoding a record leaves these two bytes
    // unchanged.
    out.reserved = base::load_le<std::uint16_t>(at + 10);
    out.payload_offset = base::load_le<std::uint64_t>(at + 12);
    out.stored_size = base::load_le<std::uint32_t>(at + 20);
    out.uncompressed_size = base::load_le<std::uint32_t>(at + 24);
    std::memcpy(out.nonce.data(), at + 28, out.nonce.size());
    std::memcpy(out.content_id.data(), at + 52, out.content_id.size());
    std::memcpy(out.stored_hash.data(), at + 84, out.stored_hash.size());
    // Both sizes come straight from the input, so they are capped here, before a caller can size a
    // buffer by them.
    if (out.uncompressed_size > kMaxChunkSize || out.stored_size > kMaxStoredChunkSize)
        return malformed(fmt::format("chunk {} exceeds MAX_CHUNK_SIZE (uncompressed={}, stored={})", out.chunk_index,
                                     out.uncompressed_size, out.stored_size));
    return out;
}

Result<std::vector<ChunkRecord>> parse_chunk_table(base::ByteView section, std::uint64_t payload_size) {
    if (section.size() < 8) return malformed("chunk table shorter than 8-byte header");
    if (!std::equal(kChunkTableMagic.begin(), kChunkTableMagic.end(), section.begin()))
        return malformed("invalid chunk table magic (expected QVCK)");
    auto count = base::load_le<std::uint32_t>(section.data() + 4);
    if (count > kMaxChunkCount) return malformed(fmt::format("chunk count {} exceeds limit", count));
    // The count is widened to 64 bits first, so the product cannot wrap in 32-bit arithmetic and
    // match a short section.
    std::uint64_t expected = 8 + std::uint64_t{count} * kChunkRecordSize;
    // Exact equality rules out both a cut-off last record and trailing bytes, which lets the loop
    // below take a full record at each step.
    if (section.size() != expected)
        return malformed(fmt::format("chunk table byte mismatch: expected {}, got {}", expected, section.size()));

    std::vector<ChunkRecord> records;
    records.reserve(std::min<std::size_t>(count, kMaxReserve));
    for (std::size_t pos = 8; pos < section.size(); pos += kChunkRecordSize) {
        auto record = decode_chunk_record(section.subspan(pos).first<kChunkRecordSize>());
        if (!record) return std::unexpected(record.error());
        records.push_back(*record);
    }
    if (auto valid = validate_chunk_table(records, payload_size); !valid) return std::unexpected(valid.error());
    return records;
}

Result<void> validate_chunk_table(std::span<const ChunkRecord> records, std::uint64_t payload_size,
                                  std::pmr::memory_resource* memory) {
    if (records.size() > kMaxChunkCount)
        return malformed(fmt::format("chunk count {} exceeds maximum {}", records.size(), kMaxChunkCount));

    // Found once for the whole table, with the scratch keys taken from `memory`, but reported
    // inside the loop. An error in an earlier record therefore wins over a later repeated nonce.
    auto duplicate_nonce = first_duplicate_nonce(records, memory);

    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        // The index must equal the position, which lets other code use a chunk index directly as a
        // subscript into the table.
        if (r.chunk_index != i)
            return malformed(fmt::format("non-contiguous chunk_index: expected {}, got {}", i, r.chunk_index));
        // Tested before the addition: an offset of UINT64_MAX - 10 with a stored size of 20 would
        // wrap to an end of 9 and pass the range check below.
        if (r.payload_offset > UINT64_MAX - r.stored_size) return malformed("chunk payload offset overflow");
        std::uint64_t end = r.payload_offset + r.stored_size;
        if (end > payload_size)
            return malformed(fmt::format("chunk {} range ({}..{}) exceeds payload_size {}", r.chunk_index,
                                         r.payload_offset, end, payload_size));
        if (is_encrypted(r)) {
            if (base::all_zero(r.nonce))
                return malformed(fmt::format("encrypted chunk {} has all-zero nonce", r.chunk_index));
            // An empty optional never equals i, so a table without repeats falls through here.
            if (duplicate_nonce == i) return fail(ce::DuplicateNonce{r.chunk_index});
        }
    }
    return {};
}

namespace {

std::size_t encoded_size(std::span<const ChunkRecord> records) { return 8 + records.size() * kChunkRecordSize; }

void encode_records(std::span<const ChunkRecord> records, std::uint8_t* at) {
    // The order of these writes is the format: it must match the offsets in decode_chunk_record.
    // `at` must have room for encoded_size(records) bytes.
    base::ByteCursor put{at};
    put.bytes(kChunkTableMagic);
    put.le(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) {
        put.le(r.chunk_index);
        put.le(r.file_id);
        put.byte(static_cast<std::uint8_t>(r.compression));
        put.byte(static_cast<std::uint8_t>(r.encryption));
        put.le(r.reserved);
        put.le(r.payload_offset);
        put.le(r.stored_size);
        put.le(r.uncompressed_size);
        put.bytes(r.nonce);
        put.bytes(r.content_id);
        put.bytes(r.stored_hash);
    }
}

}  // namespace

base::Bytes encode_chunk_table(std::span<const ChunkRecord> records) {
    base::Bytes out(encoded_size(records));
    encode_records(records, out.data());
    return out;
}

void encode_chunk_table(std::span<const ChunkRecord> records, base::Buffer& out) {
    // The buffer gets its full size before encode_records writes through the raw pointer.
    out.resize_anew(encoded_size(records));
    encode_records(records, out.data());
}

}  // namespace quorvel::format
