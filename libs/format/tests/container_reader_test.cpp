/*
 * Opens container files and reads chunks from them, checking mostly the exact error text of each
 * refusal. Inputs come from two sources: sections glued together by hand, so that index, table and
 * flags can contradict each other, and containers from the fixture, which are then read with bad
 * arguments or have a stored byte changed. Opening settles headers, index and chunk table; the
 * content of a chunk is only judged when read_chunk asks for it. The first two tests write one
 * path again and again, so each open must directly follow the write it is meant to judge.
 */
#include <gtest/gtest.h>

#include "container_fixture.hpp"
#include "quorvel/format/authentication_cbor.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/metadata.hpp"
#include "quorvel/format/reader.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::format;
namespace fs = std::filesystem;
namespace qt = quorvel::testing;

namespace {

// Turns success into "ok", so a container that opens against expectation shows up as a plain text
// mismatch.
std::string open_error(const fs::path& path) {
    auto r = open_container(path);
    return r ? std::string("ok") : r.error().message();
}

// Assembles a container by hand from sections, for the cases the writer
// never produces.
struct HandBuilt {
    // write() replaces the size and the ranges but only adds to the flags, so flags set by a test
    // beforehand survive.
    ContainerHeader header;
    std::optional<ExtensionHeader> extension;
    // Aggregate initialisers follow this order, index before payload, while the file holds the
    // payload before the index.
    base::Bytes metadata, index, payload, table;

    // Returns void because ASSERT_TRUE needs that; a failed write ends only this function, and the
    // calling test goes on.
    void write(const fs::path& path) {
        base::Bytes out;
        header.header_size = 128;
        // The sections lie back to back after the headers. With 200 bytes of metadata, 3 of
        // payload and 50 of index, the payload starts at 328, the index at 331 and the table at
        // 381.
        header.metadata = {128, metadata.size()};
        header.payload = {128 + metadata.size(), payload.size()};
        header.index = {header.payload.offset + payload.size(), index.size()};
        // Flag and table range must be set before the headers are encoded below, since the encoded
        // copies do not follow later changes.
        if (extension) {
            header.flags |= flags::extension_header;
            if (!table.empty()) extension->chunk_table = {header.index.offset + index.size(), table.size()};
        }
        auto h = encode_container_header(header);
        out.insert(out.end(), h.begin(), h.end());
        // The extension block is written even when there is none to declare, because the metadata
        // offset is fixed at 128 either way.
        auto e = encode_extension_header(extension.value_or(ExtensionHeader{}));
        out.insert(out.end(), e.begin(), e.end());
        // This order has to match the offsets computed above.
        for (auto* section : {&metadata, &payload, &index, &table})
            out.insert(out.end(), section->begin(), section->end());
        ASSERT_TRUE(base::write_file(path, out));
    }
};

// Declares neither compression nor encryption, so a test can put plain bytes in the payload and
// read them without a key.
ContainerMetadata plain_metadata() {
    ContainerMetadata m;
    m.format = "qvl";
    m.format_version = "1.0";
    m.game_id = "g";
    m.release_id = "r";
    m.engine = {"renpy", "8", std::nullopt};
    m.entry_point = "e";
    m.compression = "none";
    m.encryption = "none";
    m.chunk_size = 1024;
    return m;
}

// The arguments are not checked against each other, which lets tests build entries that contradict
// themselves or the chunk table. The file_id of 1 reappears in the expected messages.
FileIndex index_of(std::uint32_t first_chunk, std::uint32_t chunk_count, std::uint64_t original_size) {
    FileIndex index;
    index.paths = {"a.txt"};
    IndexEntry entry{};
    entry.file_id = 1;
    entry.file_type = FileCategory::other;
    entry.first_chunk_index = first_chunk;
    entry.chunk_count = chunk_count;
    entry.original_size = original_size;
    index.entries = {entry};
    return index;
}

}  // namespace

TEST(ContainerReader, HeaderLevelRefusals) {
    qt::TempDir dir;
    auto path = dir.path() / "c.qvl";
    // Ten bytes with the right magic: the length is what fails.
    ASSERT_TRUE(base::write_file(path, base::as_bytes("QVL1 short")));
    EXPECT_EQ(open_error(path), "I/O error: failed to fill whole buffer");
    // Long enough to reach the magic check; 'P' is 0x50, and the message prints the four bytes
    // found in hex.
    ASSERT_TRUE(base::write_file(path, base::Bytes(80, 'P')));
    EXPECT_EQ(open_error(path), "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [50, 50, 50, 50]");

    // Flag 0x02 with a file that ends before byte 128.
    ContainerHeader header;
    header.flags = flags::extension_header;
    auto h = encode_container_header(header);
    base::Bytes bytes(h.begin(), h.end());
    bytes.resize(100);
    ASSERT_TRUE(base::write_file(path, bytes));
    EXPECT_EQ(open_error(path), "I/O error: failed to fill whole buffer");
}

TEST(ContainerReader, IndexAndChunkTableMustAgree) {
    qt::TempDir dir;
    auto path = dir.path() / "c.qvl";
    auto metadata = *encode_metadata(plain_metadata());

    // No extension header: no chunks, no authentication; a file with a chunk
    // points outside the empty table.
    HandBuilt no_ext{{}, std::nullopt, metadata, *encode_file_index(index_of(0, 1, 5)), {}, {}};
    no_ext.write(path);
    EXPECT_EQ(open_error(path),
              "Malformed file index: entry file_id=1 references chunks 0..1 outside chunk table len 0");

    // Five bytes of content need at least one chunk. The next case has 0 bytes and 0 chunks, which
    // is accepted.
    HandBuilt zero_chunks{{}, std::nullopt, metadata, *encode_file_index(index_of(0, 0, 5)), {}, {}};
    zero_chunks.write(path);
    EXPECT_EQ(open_error(path), "Malformed file index: non-empty entry file_id=1 has 0 chunks");

    // Flags for a chunk table and an authentication block with empty ranges.
    HandBuilt empty_ranges{{}, ExtensionHeader{}, metadata, *encode_file_index(index_of(0, 0, 0)), {}, {}};
    // write() adds the extension flag to these two.
    empty_ranges.header.flags = flags::chunk_table | flags::authentication;
    empty_ranges.write(path);
    auto reader = open_container(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_TRUE(reader->chunks.empty());
    EXPECT_FALSE(reader->authentication);
    // A missing block does not stop the opening, only the verification, and it gives the same
    // error with or without a key passed in.
    for (auto trusted : {std::optional<base::Ed25519PublicKey>{}, std::optional(base::Ed25519PublicKey{})}) {
        auto verified = verify_container_authentication(*reader, trusted);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().message(),
                  "Container authentication block missing or malformed: container lacks Authentication Data block");
    }

    // Index and chunk table both broken: the index's failure is reported,
    // the table coming after it (they are parsed side by side).
    HandBuilt both{{},
                   ExtensionHeader{},
                   metadata,
                   base::Bytes{'Q', 'V', 'I', 'Y', 0, 0, 0, 0, 0, 0, 0, 0},
                   base::Bytes{'a'},
                   base::Bytes{1, 2, 3}};
    both.write(path);
    EXPECT_EQ(open_error(path), "Malformed file index: invalid index block magic (expected QVIX)");
    // With the index repaired, the same three table bytes become the reported failure. Writing
    // again recomputes the offsets for the new index size.
    both.index = *encode_file_index(index_of(0, 0, 0));
    both.write(path);
    EXPECT_NE(open_error(path), "ok");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(open_error(path).rfind("Malformed chunk table", 0), 0u) << open_error(path);

    // A chunk run that ends exactly at the end of the table passes.
    ChunkRecord record{};
    record.stored_size = 3;
    record.uncompressed_size = 3;
    // Nothing is compressed or encrypted, so stored and original bytes are the same and one digest
    // serves both fields.
    record.content_id = base::sha256(base::as_bytes("abc"));
    record.stored_hash = record.content_id;
    HandBuilt exact{{},
                    ExtensionHeader{},
                    metadata,
                    *encode_file_index(index_of(0, 1, 3)),
                    base::Bytes{'a', 'b', 'c'},
                    encode_chunk_table(std::vector<ChunkRecord>{record})};
    exact.write(path);
    reader = open_container(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(base::as_text(*read_chunk(*reader, 0, nullptr)), "abc");
}

TEST(ContainerReader, ReadChunkChecksBeforeOpening) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    // At 1024 bytes per chunk, a.txt takes chunks 0 to 2 (1024, 1024 and 952 bytes) and b.bin
    // takes chunk 3.
    auto written = fx.write({{"a.txt", qt::compressible_text(3000)}, {"b.bin", qt::noise(100)}});
    ASSERT_TRUE(written);
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    // Points into written, which must outlive every use of the key.
    const auto* key = &*written->data_key;

    auto first = read_chunk(*reader, 0, key);
    ASSERT_TRUE(first);
    EXPECT_EQ(base::as_text(*first), qt::compressible_text(3000).substr(0, 1024));
    // A second read gives the same bytes, so the result does not depend on where the previous read
    // ended.
    EXPECT_EQ(*read_chunk(*reader, 0, key), *first);

    // The chunk count, 4, is the first index past the end.
    auto past = read_chunk(*reader, static_cast<std::uint32_t>(reader->chunks.size()), key);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "Malformed chunk table: chunk 4 out of bounds");
    auto keyless = read_chunk(*reader, 0, nullptr);
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error().message(),
              "Missing decryption key: container is encrypted, provide authorized DEK or KEK");
    // A failed call leaves the reader usable.
    const auto noise = qt::noise(100);
    EXPECT_EQ(read_chunk(*reader, 3, key).value(), base::Bytes(noise.begin(), noise.end()));
}

TEST(ContainerReader, AlteredStoredBytesAreCaughtWithoutAKey) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    // Without encryption or compression the payload is the text itself, so neither a cipher nor a
    // decompressor is there to notice the change.
    fx.options().unencrypted = true;
    fx.options().compress = false;
    ASSERT_TRUE(fx.write({{"a.txt", "hello world"}}));
    auto bytes = *base::read_file(fx.path());
    // Byte 2 of "hello world" is 'l'; flipping 0x20 makes it 'L', and no length changes.
    bytes[open_container(fx.path())->header.payload.offset + 2] ^= 0x20;
    ASSERT_TRUE(base::write_file(fx.path(), bytes));
    auto reader = open_container(fx.path());
    // Opening still succeeds, as the damage lies in the payload.
    ASSERT_TRUE(reader);
    auto read = read_chunk(*reader, 0, nullptr);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "Decryption / AEAD authentication failed for chunk 0 (tampered ciphertext, wrong key, or mismatched "
              "associated data)");
}
