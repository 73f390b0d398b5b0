#include <gtest/gtest.h>

#include "quorvel/base/hex.hpp"
#include "quorvel/base/utf8.hpp"

using namespace quorvel::base;

TEST(Utf8, AcceptsWellFormedAndRefusesEveryIllFormedSequence) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"61", true},
        {"7f", true},
        {"c2a0", true},       // U+00A0
        {"dfbf", true},       // U+07FF
        {"e0a080", true},     // U+0800
        {"ed9fbf", true},     // U+D7FF
        {"ee8080", true},     // U+E000
        {"efbfbf", true},     // U+FFFF
        {"f0908080", true},   // U+10000
        {"f48fbfbf", true},   // U+10FFFF
        {"80", false},        // a continuation byte alone
        {"c0af", false},      // overlong '/'
        {"c1bf", false},      // overlong
        {"e080af", false},    // overlong '/'
        {"f08080af", false},  // overlong '/'
        {"eda080", false},    // U+D800, a surrogate
        {"edbfbf", false},    // U+DFFF
        {"f4908080", false},  // above U+10FFFF
        {"f5808080", false},  // no such lead byte
        {"ff", false},
        {"c3", false},  // cut short
        {"e282", false},
        {"c328", false},  // continuation missing
        {"e228a1", false},
        {"616263646566676869c3", false},  // after the eight-byte ASCII step
        {"6162636465666768c3a9", true},
    };
    for (auto [hex, valid] : cases) EXPECT_EQ(is_valid_utf8(*from_hex(hex)), valid) << hex;
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"616263", "abc"},
        {"c3a9", "\xC3\xA9"},
        {"f09f9880", "\xF0\x9F\x98\x80"},
        {"ff", r},
        {"80bf", r + r},      // each stray continuation byte alone
        {"c3", r},            // cut short at the end
        {"e282", r},          // two bytes of a three-byte form: one error
        {"e28261", r + "a"},  // broken by an ASCII byte, which stays
        {"f0908080f090", "\xF0\x90\x80\x80" + r},
        {"eda080", r + r + r},  // a surrogate: the lead alone, then two strays
        {"c0af", r + r},        // overlong
        {"61ff62c3a963", "a" + r +
                             "b\xC3\xA9"
                             "c"},
    };
    for (const auto& [hex, text] : cases) {
        auto bytes = *from_hex(hex);
        EXPECT_EQ(lossy_utf8(as_text(bytes)), text) << hex;
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(as_text(bytes))));
    }
}
