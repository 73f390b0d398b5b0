/*
 * Checks the bytes the encoder writes, compared as hex, and that whole value trees survive
 * encoding and decoding. The writers append to a caller's buffer, so a test can put several items
 * in a row and compare them at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel/base/hex.hpp"
#include "quorvel/cbor/decode.hpp"
#include "quorvel/cbor/encode.hpp"
#include "support.hpp"

namespace quorvel::cbor {
namespace {

using testing::hex;

TEST(CborEncode, IntegersAndLengthsTakeTheirShortestForm) {
    struct Case {
        std::uint64_t value;
        const char* bytes;
    };
    // The values sit on both sides of each change of width: 23 is the last to fit the head byte,
    // 24 needs one more byte, 256 two, 65536 four and 4294967296 eight.
    for (auto [value, expected] : std::initializer_list<Case>{
             {0, "00"},
             {23, "17"},
             {24, "1818"},
             {255, "18ff"},
             {256, "190100"},
             {65535, "19ffff"},
             {65536, "1a00010000"},
             {4294967295, "1affffffff"},
             {4294967296, "1b0000000100000000"},
             {UINT64_MAX, "1bffffffffffffffff"},
         }) {
        base::Bytes out;
        write_unsigned(out, value);
        EXPECT_EQ(base::to_hex(out), expected) << value;
    }
    base::Bytes out;
    write_text(out, std::string(24, 'x'));
    // 78 announces a text with a one-byte length, and 18 is 24 in hex.
    EXPECT_EQ(base::to_hex(base::ByteView(out).first(2)), "7818");
    out.clear();
    // Only headers are written, without elements, so the result is no complete item: 30 gives 98
    // 1e, 16 gives b0, and the negative integer with argument 0, which is -1, gives 20.
    write_array_header(out, 30);
    write_map_header(out, 16);
    write_head(out, Major::negative_integer, 0);
    write_bool(out, true);
    write_bool(out, false);
    EXPECT_EQ(base::to_hex(out), "981eb020f5f4");
}

TEST(CborEncode, FloatsTakeTheShortestExactWidth) {
    struct Case {
        double value;
        const char* bytes;
    };
    // A narrower width is used only if it gives back the same double: 65504 is the largest half,
    // 100000 needs a single, and 1.1 is exact in neither. Negative zero keeps its sign. NaN can be
    // in this table because the bytes are compared, not the numbers.
    for (auto [value, expected] : std::initializer_list<Case>{
             {0.0, "f90000"},
             {-0.0, "f98000"},
             {1.5, "f93e00"},
             {65504.0, "f97bff"},
             {5.960464477539063e-8, "f90001"},  // the smallest half subnormal
             {0.00006103515625, "f90400"},      // the smallest half normal
             {100000.0, "fa47c35000"},
             {3.4028234663852886e+38, "fa7f7fffff"},
             {1.1, "fb3ff199999999999a"},
             {1.0e300, "fb7e37e43c8800759c"},
             {std::numeric_limits<double>::infinity(), "f97c00"},
             {-std::numeric_limits<double>::infinity(), "f9fc00"},
             {std::nan(""), "f97e00"},
         }) {
        base::Bytes out;
        write_float(out, value);
        EXPECT_EQ(base::to_hex(out), expected) << value;
    }
}

TEST(CborEncode, ValueTreesRoundTripThroughTheDecoder) {
    Value value = Map{
        {std::string("a"), Array{std::uint64_t{1}, Negative{0}, Negative{UINT64_MAX}, 2.5, true, Null{}, Undefined{}}},
        {base::Bytes{0x01, 0x02}, Tagged{1, std::uint64_t{1363896240}}},
        {std::uint64_t{7}, Map{}},
        {std::string("a"), std::string("repeated keys stay")},
    };
    auto bytes = encode(value);
    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, value);
    EXPECT_EQ(encode(*decoded), bytes);
    // A4 is a map of four pairs, so the repeated key "a" is counted twice.
    EXPECT_EQ(bytes.front(), 0xA4);
}

}  // namespace
}  // namespace quorvel::cbor
