/*
 * Checks the text rules for what arrives from outside: trimming of Unicode white space, the normal
 * form of a chunk hash, and which characters a header value may hold. Each function is called
 * directly on literal byte strings, many of them UTF-8 written as escapes.
 */
#include <gtest/gtest.h>

#include "quorvel/launcher/chunk_transfer.hpp"
#include "text.hpp"

using namespace quorvel::launcher;

namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"  https://a.b/ \t\r\n", "https://a.b/"},
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},  // U+00A0, U+3000 / U+2028, U+0085
        {"\x0B\x0C"
         "a b\xE2\x80\x8A",
         "a b"},                             // inner white space stays
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is no white space
        {"\xA0x\xC2", "\xA0x\xC2"},          // broken sequences are not trimmed
        {" \xC2\xA0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out);
}

TEST(ChunkHash, NormalisedFormOrNothing) {
    const std::string hex(64, 'a');
    const std::string mixed = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    EXPECT_EQ(normalize_chunk_hash(hex), hex);
    // Trimmed first, then lowered: 64 digits remain.
    EXPECT_EQ(normalize_chunk_hash("  " + mixed + "\t\n"),
              "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(normalize_chunk_hash("\xC2\xA0" + hex), hex);
    // In turn 63 digits, 65 digits, a letter that is no hex digit, nothing, only blanks, a space
    // inside 64 characters, and 64 characters that take 65 bytes because the last one is not
    // ASCII.
    for (std::string bad : {hex.substr(1), hex + "a", hex.substr(1) + "g", std::string(), std::string("   "),
                            hex.substr(2) + " a", hex.substr(1) + "\xC3\xA9"})
        EXPECT_FALSE(normalize_chunk_hash(bad)) << bad;
}

TEST(ChunkHash, VisibleHeaderValues) {
    // Tab and space pass, and '~' (0x7E) is the last visible ASCII character; 0x7F just after it
    // is refused.
    EXPECT_TRUE(is_visible_header_value("\t abc~ "));
    EXPECT_TRUE(is_visible_header_value(""));
    EXPECT_FALSE(is_visible_header_value("abc\x7F"));
    EXPECT_FALSE(is_visible_header_value("abc\xC3\xA9"));
    // A line feed would end the header line early.
    EXPECT_FALSE(is_visible_header_value("a\nb"));
}

}  // namespace
