/*
 * Covers the fixed container header, its extension header and the section table they describe. The
 * first tests encode headers, look at single bytes, decode them again and pin the order of
 * refusals. The section tests then start from one valid layout, bend it in one way per case and
 * check which complaint wins. A final test reads a byte range from a real file in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include "quorvel/base/io.hpp"
#include "quorvel/format/header.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::format;

namespace {

// Major version and header size keep their defaults, which the byte checks below show to be 1 and
// 128. The sections touch without a gap: metadata 128 to 138, payload 138 to 200, index 200 to
// 220. The highest minor version, a high flag bit and nonzero reserved bytes must all survive a
// round trip.
ContainerHeader sample_header() {
    ContainerHeader h;
    h.minor = 65535;
    h.flags = flags::extension_header | flags::authentication | flags::chunk_table | 0x80000000u;
    h.metadata = {128, 10};
    h.index = {200, 20};
    h.payload = {138, 62};
    for (std::size_t i = 0; i < h.reserved.size(); ++i) h.reserved[i] = static_cast<std::uint8_t>(0xF0 + i);
    return h;
}

// The encoder does not judge the fields, so bad versions and sizes reach the decoder as real
// bytes.
std::array<std::uint8_t, kHeaderSize> with(ContainerHeader h) { return encode_container_header(h); }

std::string decode_error(const std::array<std::uint8_t, kHeaderSize>& bytes) {
    auto decoded = decode_container_header(bytes);
    return decoded ? std::string("ok") : decoded.error().message();
}

}  // namespace

TEST(ContainerHeader, EncodesAtFixedOffsetsAndRoundTrips) {
    auto h = sample_header();
    auto bytes = encode_container_header(h);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVL1");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[6], 0xFF);
    EXPECT_EQ(bytes[8], 128);
    // The top byte of the little-endian flags word at offset 12, holding only the high bit set in
    // the sample.
    EXPECT_EQ(bytes[15], 0x80);
    EXPECT_EQ(bytes[16], 128);  // metadata offset
    EXPECT_EQ(bytes[24], 10);   // metadata size
    // The index range is stored before the payload range, although the payload lies earlier in the
    // sample file.
    EXPECT_EQ(bytes[32], 200);  // index offset
    EXPECT_EQ(bytes[48], 138);  // payload offset
    EXPECT_EQ(bytes[64], 0xF0);
    auto decoded = decode_container_header(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, h);
    EXPECT_EQ(encode_container_header(*decoded), bytes);

    ExtensionHeader e{{300, 8}, {}, {308, 40}};
    e.reserved[15] = 7;
    auto ebytes = encode_extension_header(e);
    EXPECT_EQ(ebytes[0], 0x2C);  // 300 = 0x12C
    EXPECT_EQ(ebytes[1], 0x01);
    // The last of the 16 reserved bytes, which sit between the chunk table range at 0 and the
    // authentication range at 32.
    EXPECT_EQ(ebytes[31], 7);
    EXPECT_EQ(ebytes[32], 0x34);  // 308
    EXPECT_EQ(decode_extension_header(ebytes), e);
}

TEST(ContainerHeader, DecodingRefusalsInTheirOrder) {
    auto h = sample_header();
    auto bad_magic = with(h);
    bad_magic[0] = 'P';
    bad_magic[4] = 9;  // wrong version too: the magic decides
    EXPECT_EQ(decode_error(bad_magic), "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [50, 56, 4C, 31]");

    // Version is decided before size, as major 2 with size 10 shows. The extension flag raises the
    // lowest accepted size to 128: 127 passes without it and fails with it, though the message
    // still speaks of 80.
    struct Case {
        std::uint16_t major;
        std::uint32_t header_size;
        std::uint32_t flags;
        const char* expected;
    } cases[] = {
        {0, 128, 0, "Unsupported container format version 0.65535 (supported: 1.x)"},
        {2, 10, 0, "Unsupported container format version 2.65535 (supported: 1.x)"},
        {1, 79, 0, "Invalid header size 79 (minimum 80 bytes, maximum 4096 bytes)"},
        {1, 4097, 0, "Invalid header size 4097 (minimum 80 bytes, maximum 4096 bytes)"},
        {1, 127, flags::extension_header, "Invalid header size 127 (minimum 80 bytes, maximum 4096 bytes)"},
        {1, 80, 0, "ok"},
        {1, 4096, 0, "ok"},
        {1, 127, 0, "ok"},
        {1, 128, flags::extension_header, "ok"},
    };
    for (const auto& c : cases) {
        // The header is reused between cases, so all three varied fields must be set on each pass
        // or a value would leak into the next case.
        h.major = c.major;
        h.header_size = c.header_size;
        h.flags = c.flags;
        EXPECT_EQ(decode_error(with(h)), c.expected) << c.major << " " << c.header_size;
    }
}

namespace {

std::string validate(const ContainerHeader& h, std::optional<ExtensionHeader> e, std::uint64_t file_len) {
    auto r = validate_sections(h, e, file_len);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(SectionTable, RefusalsInTableOrder) {
    // A file of 400 bytes without gaps: header to 128, metadata to 228, payload to 328, index to
    // 378, chunk table to 398, authentication to 400. The flags for the last two stay unset; their
    // nonzero sizes are enough to have them checked.
    ContainerHeader base;
    base.header_size = 128;
    base.flags = flags::extension_header;
    base.metadata = {128, 100};
    base.payload = {228, 100};
    base.index = {328, 50};
    ExtensionHeader ext{{378, 20}, {}, {398, 2}};
    const std::uint64_t len = 400;
    EXPECT_EQ(validate(base, ext, len), "ok");

    struct Case {
        const char* name;
        std::function<void(ContainerHeader&, ExtensionHeader&, std::uint64_t&)> change;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"file shorter than header", [](auto&, auto&, auto& l) { l = 127; },
         "Truncated container or section 'header' exceeds file length (offset=0, size=128, file_len=127)"},
        {"metadata at limit",
         [](auto& h, auto&, auto& l) {
             // The exact limit is allowed. The file length grows to 2^40 so that truncation cannot
             // answer first, leaving the overlap with the payload at 228.
             h.metadata.size = 16777216;
             l = 1ull << 40;
         },
         "Overlapping container sections detected between 'metadata' and 'payload'"},
        {"metadata over limit", [](auto& h, auto&, auto&) { h.metadata.size = 16777217; },
         "Section 'metadata' declared size 16777217 exceeds safety allocation limit 16777216"},
        {"payload has no limit",
         [](auto& h, auto& e, auto& l) {
             // Everything behind the payload moves along by the same amount, keeping the layout
             // free of gaps and overlaps, so only a size limit on the payload could refuse it.
             h.payload.size = 1ull << 40;
             h.index.offset = 228 + (1ull << 40);
             e.chunk_table.offset = h.index.offset + 50;
             e.authentication.offset = e.chunk_table.offset + 20;
             l = e.authentication.offset + 2;
         },
         "ok"},
        {"overflow before truncation",
         [](auto& h, auto&, auto&) {
             // The end would wrap to 0, which a plain comparison with the file length would
             // accept.
             h.index = {UINT64_MAX, 1};
         },
         "Integer overflow calculating bounds for section 'index'"},
        {"empty section beyond the end",
         [](auto& h, auto&, auto&) {
             h.index = {401, 0};
         },
         "Truncated container or section 'index' exceeds file length (offset=401, size=0, file_len=400)"},
        {"empty section inside another",
         [](auto& h, auto&, auto&) {
             // An empty range takes no part in the overlap check, but its offset must still lie
             // within the file, as the case above shows.
             h.index = {10, 0};
         },
         "ok"},
        {"index limit before chunk table truncation",
         [](auto& h, auto& e, auto&) {
             // Both sections are bad, and the index is reported because it comes first in the
             // table. Its size also runs past the file, so the limit is tested before truncation.
             h.index.size = 134217729;
             e.chunk_table.size = 1000;
         },
         "Section 'index' declared size 134217729 exceeds safety allocation limit 134217728"},
        {"metadata inside the header", [](auto& h, auto&, auto&) { h.metadata.offset = 100; },
         "Overlapping container sections detected between 'header' and 'metadata'"},
        {"two sections at one start", [](auto& h, auto&, auto&) { h.index.offset = 128; },
         "Overlapping container sections detected between 'metadata' and 'index'"},
        {"chunk table checked without its flag",
         [](auto&, auto& e, auto&) {
             // The end is 410 in a 400-byte file. The range also covers the authentication section
             // at 398, but truncation is reported before overlap.
             e.chunk_table = {390, 20};
         },
         "Truncated container or section 'chunk_table' exceeds file length (offset=390, size=20, file_len=400)"},
        {"authentication over limit", [](auto&, auto& e, auto&) { e.authentication.size = 16777217; },
         "Section 'authentication' declared size 16777217 exceeds safety allocation limit 16777216"},
    };
    for (const auto& c : cases) {
        // Fresh copies let each change start from the valid layout.
        auto h = base;
        auto e = ext;
        auto l = len;
        c.change(h, e, l);
        EXPECT_EQ(validate(h, e, l), c.expected) << c.name;
    }
}

TEST(SectionTable, ExtensionEntriesJoinOnlyWhenPresentOrFlagged) {
    ContainerHeader h;
    h.header_size = 128;
    h.metadata = {128, 10};
    // An empty chunk table at offset 0 is in the table only by its flag, and
    // an empty range passes wherever it lies.
    ExtensionHeader e{{500, 0}, {}, {0, 0}};
    EXPECT_EQ(validate(h, e, 200), "ok");
    // The flag alone brings the empty range into the table, where offset 500 is past the 200-byte
    // file. The extension flag is not set here: passing an ExtensionHeader is what makes its
    // ranges count.
    h.flags = flags::chunk_table;
    EXPECT_EQ(validate(h, e, 200),
              "Truncated container or section 'chunk_table' exceeds file length (offset=500, size=0, file_len=200)");
    // Without the extension header its ranges are never looked at.
    EXPECT_EQ(validate(h, std::nullopt, 200), "ok");
}

TEST(SectionTable, ReadSectionReadsExactlyItsRange) {
    // Declared before the file, so it is destroyed after it and the directory is removed once the
    // file is closed.
    quorvel::testing::TempDir dir;
    auto path = dir.path() / "c.qvl";
    ASSERT_TRUE(base::write_file(path, base::as_bytes("0123456789")));
    auto file = base::File::open_read(path);
    ASSERT_TRUE(file);
    auto bytes = read_section(*file, {3, 4});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(base::as_text(*bytes), "3456");
    // Bytes 8 to 12 are asked for and the file ends at 10. The two bytes that exist are not
    // returned as a short result; the whole read fails.
    auto past_end = read_section(*file, {8, 4});
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error().message(), "I/O error: failed to fill whole buffer");
}
