/*
 * Pins the byte layout of the chunk table and the order in which its faults are reported. Tests
 * build records with record, encode them and compare the outcome of parsing with an exact message.
 * Structural faults such as a bad header or an oversized chunk are tried through the parser alone,
 * while the rules on index, range and nonce are also run directly through validate_chunk_table.
 * When an input has several faults, the expected message shows which check must come first.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quorvel/format/chunk_table.hpp"

namespace quorvel::format {
namespace {

using namespace testing;

// The defaults give an unencrypted 10-byte chunk at offset 0, well inside the default payload of
// 1000. nonce_byte fills the whole nonce, so 0 makes it all-zero and equal bytes make equal
// nonces.
ChunkRecord record(std::uint32_t index, std::uint64_t offset = 0, std::uint32_t size = 10, bool encrypted = false,
                   std::uint8_t nonce_byte = 0) {
    ChunkRecord r;
    r.chunk_index = index;
    r.file_id = 1;
    r.payload_offset = offset;
    r.stored_size = size;
    r.uncompressed_size = size;
    if (encrypted) r.encryption = EncryptionKind::xchacha20_poly1305;
    r.nonce.fill(nonce_byte);
    return r;
}

std::string validating(const std::vector<ChunkRecord>& records, std::uint64_t payload_size = 1000) {
    auto valid = validate_chunk_table(records, payload_size);
    return valid ? "ok" : valid.error().message();
}

std::string parsing(const base::Bytes& section, std::uint64_t payload_size = 1000) {
    auto parsed = parse_chunk_table(section, payload_size);
    return parsed ? "ok" : parsed.error().message();
}

std::string malformed(const std::string& detail) { return "Malformed chunk table: " + detail; }

base::Bytes table_of(const std::vector<ChunkRecord>& records) { return encode_chunk_table(records); }

TEST(ChunkTable, LayoutIsPinnedAndRoundTrips) {
    ChunkRecord r;
    r.chunk_index = 0;
    r.file_id = 2;
    r.compression = CompressionKind::zstd;
    r.encryption = EncryptionKind::xchacha20_poly1305;
    r.reserved = 0xBEEF;  // carried as stored
    r.payload_offset = 3;
    r.stored_size = 4;
    r.uncompressed_size = 5;
    r.nonce.fill(0x11);
    r.content_id.fill(0x22);
    r.stored_hash.fill(0x33);
    // Integers are little-endian, so BEEF is stored as ef be. The 8-byte header and one 116-byte
    // record (28 bytes of numbers, a 24-byte nonce and two 32-byte hashes) add up to 124.
    auto golden =
        hex("5156434b 01000000"
            "00000000 02000000 01 01 efbe 0300000000000000 04000000 05000000" +
            std::string(48, '1') + std::string(64, '2') + std::string(64, '3'));
    ASSERT_EQ(golden.size(), 124u);
    EXPECT_EQ(encode_chunk_table(std::vector{r}), golden);
    // A payload of 7 is the tightest fit for 4 stored bytes at offset 3. The uncompressed size of
    // 5 plays no part in the range.
    auto parsed = parse_chunk_table(golden, 7);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, std::vector{r});
    EXPECT_EQ(encode_chunk_table(*parsed), golden);

    EXPECT_EQ(parse_chunk_table(hex("5156434b 00000000"), 0), std::vector<ChunkRecord>{});
}

TEST(ChunkTable, StructuralFailuresInParseOrder) {
    auto one = table_of({record(0)});
    auto spare = one;
    spare.push_back(0);
    // The offset counts from the start of the record, hence the 8 header bytes added; 8 is the
    // compression byte and 9 the encryption byte.
    auto with_byte = [&](std::size_t offset, std::uint8_t value) {
        auto bytes = one;
        bytes[8 + offset] = value;
        return bytes;
    };
    auto with_sizes = [](std::uint32_t index, std::uint32_t uncompressed, std::uint32_t stored) {
        auto r = record(index);
        r.uncompressed_size = uncompressed;
        r.stored_size = stored;
        return table_of({r});
    };

    // The count is checked before the length: 2000001 breaks the limit, while 2000000 passes it
    // and then fails because 2000000 * 116 + 8 bytes are expected. Likewise chunk 5 is reported
    // for its size, although index 5 is also wrong in first place. The last case has both sizes
    // exactly at their limits, so it gets as far as the range check.
    const std::pair<base::Bytes, std::string> cases[] = {
        {hex("5156434b000000"), malformed("chunk table shorter than 8-byte header")},
        {hex("5156434c00000000"), malformed("invalid chunk table magic (expected QVCK)")},
        {hex("5156434b 81841e00"), malformed("chunk count 2000001 exceeds limit")},
        {hex("5156434b 80841e00"), malformed("chunk table byte mismatch: expected 232000008, got 8")},
        {spare, malformed("chunk table byte mismatch: expected 124, got 125")},
        {with_byte(8, 2), "Malformed file index: unknown compression discriminant 2"},
        {with_byte(9, 7), "Malformed file index: unknown encryption discriminant 7"},
        {[&] {
             // Also sets the encryption byte and an oversized length, to show that the compression
             // byte is judged first.
             auto b = with_sizes(0, 67108865, 0);
             b[8 + 8] = 2;
             b[8 + 9] = 2;
             return b;
         }(),
         "Malformed file index: unknown compression discriminant 2"},
        {with_sizes(5, 67108865, 0), malformed("chunk 5 exceeds MAX_CHUNK_SIZE (uncompressed=67108865, stored=0)")},
        {with_sizes(0, 0, 67112961), malformed("chunk 0 exceeds MAX_CHUNK_SIZE (uncompressed=0, stored=67112961)")},
        {with_sizes(0, 67108864, 67112960), malformed("chunk 0 range (0..67112960) exceeds payload_size 1000")},
    };
    for (const auto& [section, message] : cases) EXPECT_EQ(parsing(section), message) << base::to_hex(section);
}

TEST(ChunkTable, RecordRulesInTableOrder) {
    auto zero_nonce = record(1, 10, 10, true, 0);
    struct Case {
        const char* name;
        std::vector<ChunkRecord> records;
        std::string message;
    };
    // A chunk may end exactly at the payload size, as 990 + 10 does, and chunks may overlap or
    // leave gaps. Within one record the range is checked before the nonce, and records are taken
    // in order, so a zero nonce in chunk 1 hides a repeat in chunk 2. Repeats need not be
    // adjacent, and nonces of unencrypted chunks are ignored.
    const Case cases[] = {
        {"second index restarts",
         {record(0), record(0, 10)},
         malformed("non-contiguous chunk_index: expected 1, got 0")},
        {"offset overflow", {record(0, UINT64_MAX, 1)}, malformed("chunk payload offset overflow")},
        {"ends at payload end", {record(0, 990, 10)}, "ok"},
        {"ends one byte later", {record(0, 991, 10)}, malformed("chunk 0 range (991..1001) exceeds payload_size 1000")},
        {"zero nonce", {record(0, 0, 10, true, 1), zero_nonce}, malformed("encrypted chunk 1 has all-zero nonce")},
        {"repeated nonce",
         {record(0, 0, 10, true, 1), record(1, 10, 10, true, 2), record(2, 20, 10, true, 1)},
         "Duplicate AEAD nonce detected at chunk 2; refusing to reuse nonce"},
        {"earlier fault first",
         {record(0, 0, 10, true, 1), record(1, 995, 10, true, 1)},
         malformed("chunk 1 range (995..1005) exceeds payload_size 1000")},
        {"zero nonce before repeat",
         {record(0, 0, 10, true, 3), record(1, 0, 10, true, 0), record(2, 0, 10, true, 3)},
         malformed("encrypted chunk 1 has all-zero nonce")},
        {"unencrypted nonces are not checked",
         {record(0, 0, 10, false, 0), record(1, 0, 10, false, 0), record(2, 0, 10, true, 5),
          record(3, 0, 10, false, 5)},
         "ok"},
        {"overlapping, gaps and empty chunks", {record(0, 50, 10), record(1, 0, 60), record(2, 1000, 0)}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validating(c.records), c.message) << c.name;
        // The same records must give the same message after encoding, which shows that parsing
        // applies these rules as well.
        EXPECT_EQ(parsing(table_of(c.records)), c.message) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::format
