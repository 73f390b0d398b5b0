/*
 * Checks the decoder against fixed byte strings: the value each well-formed item becomes, the
 * exact message of each failure, the nesting limit, and the offsets a Reader reports. Most tests
 * go through decode on a whole input, with hex fixtures whose blanks are ignored. The last ones
 * build a Reader directly where a custom depth or the position matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel/cbor/decode.hpp"
#include "quorvel/cbor/encode.hpp"
#include "support.hpp"

namespace quorvel::cbor {
namespace {

using testing::hex;

// Shared by every case where the input ends too early, whether in a head, in the content or
// between elements.
const std::string kEndOfInput = R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))";

// Success becomes the word "decoded", so accepted and rejected inputs can be compared by the same
// EXPECT_EQ, and bytes that wrongly decode show up as a mismatch.
std::string failure(const base::Bytes& bytes) {
    auto decoded = decode(bytes);
    return decoded ? "decoded" : decoded.error().message();
}

Value text(const char* s) { return std::string(s); }

// A selection of RFC 8949 Appendix A, the non-preferred and indefinite forms
// included.
TEST(CborDecode, ReadsEveryWellFormedItemKind) {
    struct Case {
        const char* bytes;
        Value expected;
    };
    // Negative holds the encoded argument n of the value -1 - n: 39 03e7 has the argument 999 and
    // means -1000. That way 3b with eight ff bytes fits although -2^64 does not fit a signed
    // 64-bit integer. A bignum stays a Tagged byte string here, while read_u64 turns it into a
    // number. Repeated map keys are both kept, in input order.
    const Case cases[] = {
        {"1bffffffffffffffff", std::uint64_t{UINT64_MAX}},
        {"1a00000005", std::uint64_t{5}},  // longer than needed
        {"3bffffffffffffffff", Negative{UINT64_MAX}},
        {"3903e7", Negative{999}},
        {"f93c00", 1.0},
        {"f97bff", 65504.0},
        {"f90001", 5.960464477539063e-8},
        {"fa47c35000", 100000.0},
        {"fb3ff199999999999a", 1.1},
        {"f4", false},
        {"f5", true},
        {"f6", Null{}},
        {"f7", Undefined{}},
        {"c074323031332d30332d32315432303a30343a30305a", Tagged{0, text("2013-03-21T20:04:00Z")}},
        {"c249010000000000000000", Tagged{2, base::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"4401020304", base::Bytes{1, 2, 3, 4}},
        {"62c3bc", text("\xC3\xBC")},
        {"5f42010243030405ff", base::Bytes{1, 2, 3, 4, 5}},
        {"7f657374726561646d696e67ff", text("streaming")},
        {"7fff", text("")},
        {"9f018202039f0405ffff",
         Array{std::uint64_t{1}, Array{std::uint64_t{2}, std::uint64_t{3}}, Array{std::uint64_t{4}, std::uint64_t{5}}}},
        {"bf61610161629f0203ffff",
         Map{{text("a"), std::uint64_t{1}}, {text("b"), Array{std::uint64_t{2}, std::uint64_t{3}}}}},
        {"a201020304", Map{{std::uint64_t{1}, std::uint64_t{2}}, {std::uint64_t{3}, std::uint64_t{4}}}},
        {"a2616101616102", Map{{text("a"), std::uint64_t{1}}, {text("a"), std::uint64_t{2}}}},
        {"0100", std::uint64_t{1}},  // what follows the item is not read
    };
    for (const auto& [bytes, expected] : cases) {
        auto decoded = decode(hex(bytes));
        // The streamed error() is evaluated only when the assertion fails, which is when decoded
        // holds an error.
        ASSERT_TRUE(decoded.has_value()) << bytes << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, expected) << bytes;
    }
    // NaN is unequal to itself, so it cannot go through the EXPECT_EQ of the table.
    auto nan = decode(hex("f97e00"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan->get<double>()));
}

TEST(CborDecode, FailuresRenderAsTheReaderDetail) {
    struct Case {
        const char* bytes;
        std::string message;
    };
    // The number in Syntax is the byte offset of the offending header, counted without the blanks:
    // in 82 01 1e the byte 1e is at 2. Semantic(None, ...) carries no offset. A break is accepted
    // only where an element or key of an indefinite container could start, so bf 01 ff fails
    // because the break stands in place of a value.
    const Case cases[] = {
        {"", kEndOfInput},
        {"19 01", kEndOfInput},
        {"83 01 02", kEndOfInput},
        {"64 61 62", kEndOfInput},
        {"bf 61 61 01", kEndOfInput},
        {"1c", "Syntax(0)"},
        {"82 01 1e", "Syntax(2)"},
        {"fd", "Syntax(0)"},
        {"1f", "Syntax(0)"},  // integers and tags have no indefinite length
        {"81 df", "Syntax(1)"},
        {"f8 10", "Syntax(0)"},  // a simple value below 32 in two bytes
        {"82 00 62 c3 28", "Syntax(2)"},
        {"82 00 7f 61 61 62 c3 28 ff", "Syntax(5)"},  // the offending segment
        {"5f 41 00 61 61 ff", "Syntax(3)"},           // a text segment in a byte string
        {"7f 7f ff ff", "Syntax(1)"},                 // nested indefinite segment
        {"ff", R"(Semantic(None, "invalid type: break, expected non-break"))"},
        {"82 01 ff", R"(Semantic(None, "invalid type: break, expected non-break"))"},
        {"bf 01 ff", R"(Semantic(None, "invalid type: break, expected non-break"))"},
        {"f0", R"(Semantic(None, "invalid type: simple, expected known simple value"))"},
        {"a1 01 f8 20", R"(Semantic(None, "invalid type: simple, expected known simple value"))"},
    };
    for (const auto& [bytes, message] : cases) EXPECT_EQ(failure(hex(bytes)), message) << bytes;
}

TEST(CborDecode, NestingBudgetCountsMapsArraysAndTags) {
    // Puts depth copies of a one-byte opener in front of the inner bytes. 0x81 opens an array of
    // one element, 0xC6 is a tag and 0xA1 opens a map of one pair.
    auto nested = [](std::size_t depth, std::uint8_t opener, std::initializer_list<std::uint8_t> inner) {
        base::Bytes bytes(depth, opener);
        bytes.insert(bytes.end(), inner);
        return bytes;
    };
    // The limit is 256 levels; the integer at the bottom uses none.
    EXPECT_EQ(failure(nested(256, 0x81, {0x00})), "decoded");
    EXPECT_EQ(failure(nested(257, 0x81, {0x00})), "RecursionLimitExceeded");
    EXPECT_EQ(failure(nested(256, 0xC6, {0x00})), "decoded");
    EXPECT_EQ(failure(nested(257, 0xC6, {0x00})), "RecursionLimitExceeded");
    // Maps draw on the same budget as arrays: 255 arrays and one map make exactly 256, and one
    // more array goes over.
    EXPECT_EQ(failure(nested(255, 0x81, {0xA1, 0x00, 0x00})), "decoded");
    EXPECT_EQ(failure(nested(256, 0x81, {0xA1, 0x00, 0x00})), "RecursionLimitExceeded");

    // With a budget of 1 the outer array fits and the inner one does not.
    auto two_levels = hex("818100");
    Reader shallow(two_levels, 1);
    EXPECT_EQ(read_value(shallow).error().message(), "RecursionLimitExceeded");
}

// A short input that declares huge lengths costs nothing: the end of the
// input stops every count before memory follows it.
TEST(CborDecode, DeclaredCountsNeverReserveMemory) {
    // The heads are complete and declare an array, a map, bytes, a text, and bytes inside an
    // indefinite array. Reserving the declared size would throw or exhaust memory instead of
    // returning the end-of-input error.
    for (const char* bytes : {"9b ffffffffffffffff 00", "bb ffffffffffffffff 00 00", "5b ffffffffffffffff 00",
                              "7b 7fffffffffffffff 61", "9f 5b ffffffffffffffff"})
        EXPECT_EQ(failure(hex(bytes)), kEndOfInput) << bytes;
}

TEST(CborReader, OffsetsAndPeekingFollowTheInput) {
    auto bytes = hex("c1 c2 82 18 20 f9 3e00");
    Reader reader(bytes);
    auto peeked = reader.peek();
    ASSERT_TRUE(peeked.has_value());
    // Peeking must leave the position alone, or the pull below would miss the first tag.
    EXPECT_EQ(reader.offset(), 0u);
    auto item = reader.pull_skipping_tags();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, Kind::array);
    // The offset is that of the array's own header, behind the two one-byte tags.
    EXPECT_EQ(item->offset, 2u);
    // Skipping consumes both elements, 18 20 and f9 3e00, which ends at byte 8, the end of the
    // input.
    EXPECT_TRUE(reader.skip(*item).has_value());
    EXPECT_EQ(reader.offset(), 8u);
}

}  // namespace
}  // namespace quorvel::cbor
