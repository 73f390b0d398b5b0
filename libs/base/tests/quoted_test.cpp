#include <gtest/gtest.h>

#include <string_view>

#include "quorvel/base/quoted.hpp"

using quorvel::base::quoted;
using namespace std::string_view_literals;

TEST(Quoted, EscapesQuotesBackslashesAndBothSetsOfControlCharacters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(a "b" \c)", R"("a \"b\" \\c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"a\0b"sv, R"("a\0b")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},                   // U+0085, a C1 control
        {"\xC2\xA0\xC3\xA9", "\"\xC2\xA0\xC3\xA9\""},  // U+00A0 and é stay as they are
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(quoted(text), expected) << expected;
}
