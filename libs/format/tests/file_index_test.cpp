/*
 * Tests the file index in both directions: encoding to a fixed byte layout, parsing back, and the
 * exact refusal for malformed input. A small builder writes sections by hand in layout order:
 * magic, path count, paths, entry count, entries. Many bad inputs break two rules at once, so the
 * expected message also fixes which check comes first. The last test compares the ordinary encoder
 * with the one that is handed the result of an earlier duplicate search.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quorvel/format/file_index.hpp"

namespace quorvel::format {
namespace {

using namespace testing;

// A section written field by field, independently of encode_file_index, so
// that tests can also write what the encoder never would.
struct Section {
    // The methods append and return the same object, so calls must follow the layout order. Counts
    // are written as given and never checked against what follows, which is how tests make them
    // disagree. A chain on a temporary must have its bytes copied or used within the same
    // expression.
    base::Bytes bytes = hex("51564958");  // "QVIX"
    Section& u32(std::uint32_t v) {
        base::put_le(bytes, v);
        return *this;
    }
    Section& path(std::string_view p) {
        // The length prefix is 16 bits, little-endian, and there is no terminator: "ab" becomes 02
        // 00 61 62. A text over 65535 bytes would get a wrapped length.
        base::put_le<std::uint16_t>(bytes, static_cast<std::uint16_t>(p.size()));
        base::append(bytes, base::as_bytes(p));
        return *this;
    }
    Section& entry(std::uint32_t file_id, std::uint32_t path_id, std::uint8_t file_type = 7,
                   std::uint8_t compression = 0, std::uint8_t encryption = 0, std::uint8_t flags = 0) {
        base::put_le(bytes, file_id);
        base::put_le(bytes, path_id);
        bytes.insert(bytes.end(), {file_type, compression, encryption, flags});
        // Zeros stand in for payload offset, stored size, original size, first chunk index, chunk
        // count and content hash: 64 bytes. With the 12 written before them an entry is 76 bytes,
        // the figure in the length-mismatch messages below.
        bytes.resize(bytes.size() + 8 + 8 + 8 + 4 + 4 + 32, 0);
        return *this;
    }
};

std::string parsing(const base::Bytes& section) {
    auto index = parse_file_index(section);
    return index ? "ok" : index.error().message();
}

std::string malformed(const std::string& detail) { return "Malformed file index: " + detail; }

TEST(FileIndex, LayoutIsPinnedAndRoundTrips) {
    FileIndex index;
    index.paths = {"a"};
    IndexEntry e;
    e.file_id = 1;
    e.path_id = 0;
    e.file_type = FileCategory::rpa_archive;
    e.compression = CompressionKind::zstd;
    e.encryption = EncryptionKind::xchacha20_poly1305;
    e.flags = 1;
    // Two different bytes make the byte order visible: 0x0102 must appear as 02 01 followed by six
    // zeros.
    e.payload_offset = 0x0102;
    e.stored_size = 3;
    e.original_size = 4;
    e.first_chunk_index = 5;
    e.chunk_count = 6;
    e.content_hash.fill(0xAA);
    index.entries = {e};

    auto golden =
        hex("51564958 01000000 0100 61 01000000"
            "01000000 00000000 04 01 01 01 0201000000000000 0300000000000000 0400000000000000 05000000 06000000"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(encode_file_index(index), golden);
    EXPECT_EQ(parse_file_index(golden), index);

    // What the index does not require: ids out of order and apart, two
    // entries on one path, a path no entry names, any flags byte.
    FileIndex loose;
    loose.paths = {"game/script.rpyc", "Game/images/b.png", "lib/linux-x86_64/python", "unused.txt"};
    loose.entries = {e, e, e};
    loose.entries[0].file_id = 40;
    loose.entries[1].file_id = 7;
    loose.entries[1].path_id = 2;
    loose.entries[1].flags = 0xFF;
    loose.entries[2].file_id = 9;
    loose.entries[2].path_id = 2;
    auto bytes = encode_file_index(loose);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    auto parsed = parse_file_index(*bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, loose);
    // The flags byte was set to 0xFF above, so this holds whichever bit marks an executable, and
    // it shows that the other bits do not disturb the answer.
    EXPECT_TRUE(parsed->entries[1].executable());
    EXPECT_EQ(encode_file_index(*parsed), *bytes);

    // The smallest valid section is 12 bytes: the magic and two zero counts. The first failure
    // case in the next test is 11 bytes long.
    auto empty = parse_file_index(Section{}.u32(0).u32(0).bytes);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->paths.empty() && empty->entries.empty());
}

TEST(FileIndex, StructuralFailuresInParseOrder) {
    auto one_entry = Section{}.u32(1).path("a").u32(1).entry(1, 0).bytes;
    auto spare = one_entry;
    spare.push_back(0);
    auto cut = one_entry;
    cut.pop_back();
    // Varies only the three kind bytes of an otherwise valid section, so several can be wrong
    // together.
    auto with_type = [](std::uint8_t type, std::uint8_t comp, std::uint8_t enc) {
        return Section{}.u32(1).path("a").u32(1).entry(1, 0, type, comp, enc).bytes;
    };

    // Ordered as the parser meets the problems. Limits are tried on both sides: 500001 is refused
    // as a count, while 500000 passes and fails later for lack of data. In the path case the four
    // zero bytes left could be two empty paths, yet truncation is reported, so path rules are not
    // applied before the table is read. For entries, 500000 times 76 gives the 38000000 bytes
    // expected. With kinds 10, 2, 2 the file type is named; with 9, 2, 2 the compression is.
    const std::pair<base::Bytes, std::string> cases[] = {
        {hex("5156495800000000000000"), malformed("index block shorter than minimum header")},
        {hex("515649"), malformed("index block shorter than minimum header")},
        {hex("51564959 00000000 00000000"), malformed("invalid index block magic (expected QVIX)")},
        {Section{}.u32(500001).u32(0).bytes, malformed("path_count 500001 exceeds limit")},
        {Section{}.u32(500000).u32(0).bytes, malformed("truncated path length in path table")},
        {hex("51564958 01000000 0500 616263"), malformed("truncated path string in path table")},
        {Section{}.u32(1).path("ab").bytes, malformed("truncated entry_count in file index")},
        {Section{}.u32(1).path("\xC3\x28").u32(0).bytes, malformed("non-UTF8 path in path table")},
        {Section{}.u32(0).u32(500001).bytes, malformed("entry_count 500001 exceeds limit")},
        {Section{}.u32(0).u32(500000).bytes,
         malformed("index byte length mismatch: expected 38000000 remaining bytes for 500000 entries, got 0")},
        {spare, malformed("index byte length mismatch: expected 76 remaining bytes for 1 entries, got 77")},
        {cut, malformed("index byte length mismatch: expected 76 remaining bytes for 1 entries, got 75")},
        {with_type(0, 0, 0), malformed("unknown file_type discriminant 0")},
        {with_type(10, 2, 2), malformed("unknown file_type discriminant 10")},
        {with_type(9, 2, 2), malformed("unknown compression discriminant 2")},
        {with_type(1, 1, 2), malformed("unknown encryption discriminant 2")},
    };
    for (const auto& [section, message] : cases) EXPECT_EQ(parsing(section), message) << base::to_hex(section);
}

TEST(FileIndex, PathAndEntryRulesInTableOrder) {
    // Paths are checked one by one in table order, and before entries. "../up" ahead of "a" and
    // "A" gives the traversal error, but behind them the duplicate is met first. A duplicate is
    // named by its later spelling, as written. Within one entry the path range comes before the
    // repeated id: the second entry with file_id 7 and path_id 1 breaks both rules and is refused
    // for its path.
    const std::pair<base::Bytes, std::string> cases[] = {
        {Section{}.u32(1).path("").u32(0).bytes, "Unsafe or invalid normalized path '': path cannot be empty"},
        {Section{}.u32(3).path("Game/Data.rpa").path("x").path("game/data.rpa").u32(0).bytes,
         "Duplicate normalized path in file index: 'game/data.rpa'"},
        {Section{}.u32(3).path("../up").path("a").path("A").u32(0).bytes,
         "Unsafe or invalid normalized path '../up': empty, '.', or '..' path traversal segment detected"},
        {Section{}.u32(3).path("a").path("A").path("../up").u32(0).bytes,
         "Duplicate normalized path in file index: 'A'"},
        {Section{}.u32(2).path("b").path("B").u32(1).entry(1, 9).bytes, "Duplicate normalized path in file index: 'B'"},
        {Section{}.u32(1).path("a").u32(2).entry(3, 0).entry(4, 1).bytes,
         malformed("entry file_id=4 references out-of-range path_id=1")},
        {Section{}.u32(1).path("a").u32(3).entry(7, 0).entry(8, 0).entry(7, 0).bytes, malformed("duplicate file_id=7")},
        {Section{}.u32(1).path("a").u32(2).entry(7, 0).entry(7, 1).bytes,
         malformed("entry file_id=7 references out-of-range path_id=1")},
        {Section{}.u32(2).path("d/\xC3\xA9").path("d/\xC3\x89").u32(0).bytes, "ok"},  // é and É are not folded
    };
    for (const auto& [section, message] : cases) EXPECT_EQ(parsing(section), message) << base::to_hex(section);
}

TEST(FileIndex, ValidationGuardsEncodingAndLookups) {
    FileIndex index;
    index.paths = {"Game/Data.rpa", "game/data.rpa"};
    auto encoded = encode_file_index(index);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().message(), "Duplicate normalized path in file index: 'game/data.rpa'");

    FileIndex crowded;
    // These paths are also duplicates of each other, and the surplus entries below point into an
    // empty path table. The limit message shows that the sizes are checked before either rule.
    crowded.paths.assign(kMaxIndexPaths + 1, "a");
    EXPECT_EQ(validate_file_index(crowded).error().message(), malformed("file count exceeds limit 500000"));
    crowded.paths.clear();
    crowded.entries.resize(kMaxIndexEntries + 1);
    EXPECT_EQ(validate_file_index(crowded).error().message(), malformed("file count exceeds limit 500000"));

    // Paths checked beforehand, as the writer checks them beside its payload:
    // the same bytes, or the same refusal, as encode_file_index.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"a"},
        {"Game/Data.rpa", "game/data.rpa"},
        {"b", "c/d", "C/D", "x", "B"},
        {"d/\xC3\xA9", "d/\xC3\x89"},
        {"a", "a/b", "A/B/c", "a/b/c"},
    };
    for (const auto& paths : lists) {
        FileIndex checked;
        checked.paths = paths;
        for (std::uint32_t i = 0; i < paths.size(); ++i)
            checked.entries.push_back({.file_id = i + 1, .path_id = i, .original_size = i, .content_hash = {1}});
        // The views borrow from the strings in lists, which outlive this loop body.
        const std::vector<std::string_view> views(paths.begin(), paths.end());
        auto whole = encode_file_index(checked);
        auto apart = encode_file_index_of_checked_paths(checked, first_folded_duplicate(views));
        ASSERT_EQ(whole.has_value(), apart.has_value()) << paths.size();
        if (whole)
            EXPECT_EQ(*whole, *apart);
        else
            EXPECT_EQ(whole.error().message(), apart.error().message());
    }
    // nullopt reports no duplicate, but it does not switch off the count limits.
    EXPECT_EQ(encode_file_index_of_checked_paths(crowded, std::nullopt).error().message(),
              malformed("file count exceeds limit 500000"));

    index.paths = {"a", "b"};
    IndexEntry entry;
    entry.path_id = 1;
    EXPECT_EQ(entry_path(index, entry), "b");
    // The first index past the end of two paths. This lookup has its own range check, so an entry
    // that never went through validation gets an error here.
    entry.path_id = 2;
    EXPECT_EQ(entry_path(index, entry).error().message(), malformed("missing path_id 2"));
}

}  // namespace
}  // namespace quorvel::format
