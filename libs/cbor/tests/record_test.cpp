/*
 * Checks the typed readers for integers, texts, booleans, records, lists and optional values,
 * including the exact message of each refusal. Every case goes through outcome, which reduces a
 * result or an error to one string, so a table can mix accepted and refused inputs. Small lambdas
 * adapt the generic record, list and optional readers to that form.
 */
#include <gtest/gtest.h>

#include "quorvel/cbor/record.hpp"
#include "support.hpp"

namespace quorvel::cbor {
namespace {

using testing::hex;

// Runs one reader function over a hex fixture. Numbers are shown in decimal and booleans as 1 or
// 0. Bytes left behind the item are not checked.
template <typename Read>
std::string outcome(const char* bytes, Read read) {
    auto data = hex(bytes);
    Reader reader(data);
    auto result = read(reader);
    if (!result) return result.error().message();
    // The choice has to be made at compile time, since std::to_string does not accept a
    // std::string and the other branch would not compile.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*result)>, std::string>)
        return *result;
    else
        return std::to_string(*result);
}

// None means that the message carries no input offset; cases that do carry one spell out their
// text in full.
std::string semantic(const std::string& message) { return "Semantic(None, \"" + message + "\")"; }

TEST(CborRecord, IntegerFieldsAcceptEveryWidthAndBignums) {
    struct Case {
        const char* bytes;
        std::string expected;
    };
    // In c2 5f 41 01 41 02 ff the two segments form one number, 1 * 256 + 2 = 258. Nine
    // significant bytes no longer fit 64 bits, and seventeen exceed even the bignum limit of
    // sixteen, which has its own message. Tag 3 over a zero byte is -1 and so is refused as
    // negative. After tag 2 the bytes must follow at once, so a second tag is an error there. The
    // float 1e300 is shown without an exponent, as a 1 and 300 zeros.
    const Case cases[] = {
        {"05", "5"},
        {"1b 0000000000000005", "5"},
        {"c6 d8 20 05", "5"},  // tags before the item are ignored
        {"c2 40", "0"},
        {"c2 49 00 ffffffffffffffff", "18446744073709551615"},  // leading zeros do not count
        {"c2 5f 41 01 41 02 ff", "258"},
        {"c2 49 01 0000000000000000", semantic("integer too large")},
        {"c2 51 01 00000000000000000000000000000000", semantic("bigint too large")},
        {"c3 41 00", semantic("unexpected negative integer")},
        {"20", semantic("unexpected negative integer")},
        {"c2 01", semantic("invalid type: integer `1`, expected bytes")},
        {"c2 c2 41 01", semantic("invalid type: tag, expected bytes")},
        {"f9 3c00", semantic("invalid type: floating point `1.0`, expected integer")},
        {"fb 3ff8000000000000", semantic("invalid type: floating point `1.5`, expected integer")},
        {"fb bfb999999999999a", semantic("invalid type: floating point `-0.1`, expected integer")},
        {"fb 7e37e43c8800759c", semantic("invalid type: floating point `" + std::string("1") + std::string(300, '0') +
                                         ".0`, expected integer")},
        {"3b ffffffffffffffff", semantic("unexpected negative integer")},
        {"60", semantic("invalid type: string, expected integer")},
        {"40", semantic("invalid type: bytes, expected integer")},
        {"80", semantic("invalid type: sequence, expected integer")},
        {"a0", semantic("invalid type: map, expected integer")},
        {"f5", semantic("invalid type: boolean `true`, expected integer")},
        {"f6", semantic("invalid type: null, expected integer")},
        {"f7", semantic("invalid type: undefined, expected integer")},
        {"f0", semantic("invalid type: simple, expected integer")},
        {"ff", semantic("invalid type: break, expected integer")},
        {"c2 45 0102", R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(outcome(bytes, read_u64), expected) << bytes;

    EXPECT_EQ(outcome("18ff", read_unsigned<std::uint8_t>), "255");
    // The message shows the value as read, 256, and not what would be left of it in eight bits,
    // which is 0.
    EXPECT_EQ(outcome("190100", read_unsigned<std::uint8_t>), semantic("invalid value: integer `256`, expected u8"));
    EXPECT_EQ(outcome("1a00010000", read_unsigned<std::uint16_t>),
              semantic("invalid value: integer `65536`, expected u16"));
    EXPECT_EQ(outcome("1b0000000100000000", read_unsigned<std::uint32_t>),
              semantic("invalid value: integer `4294967296`, expected u32"));
}

// Uses read_text because read_u64 reports a negative integer without its value. The largest
// argument, 2^64 - 1, stands for -2^64, which no 64-bit type can hold, yet the message must show
// it in full.
TEST(CborRecord, NegativeIntegersAreShownWithTheirValue) {
    EXPECT_EQ(outcome("3b ffffffffffffffff", read_text),
              semantic("invalid type: integer `-18446744073709551616`, expected string"));
    EXPECT_EQ(outcome("20", read_text), semantic("invalid type: integer `-1`, expected string"));
}

TEST(CborRecord, TextsAndBooleans) {
    EXPECT_EQ(outcome("c1 63 616263", read_text), "abc");
    // The segments "a", "" and "bc" are joined; the empty one does not end the text.
    EXPECT_EQ(outcome("7f 61 61 60 62 6263 ff", read_text), "abc");
    EXPECT_EQ(outcome("43 616263", read_text), semantic("invalid type: bytes, expected string"));
    EXPECT_EQ(outcome("62 c328", read_text), "Syntax(0)");
    // A length in a byte of its own, and texts cut short by the end.
    EXPECT_EQ(outcome("78 03 616263", read_text), "abc");
    EXPECT_EQ(outcome("78 02 c328", read_text), "Syntax(0)");
    EXPECT_EQ(outcome("c1 78 02 c328", read_text), "Syntax(1)");
    // A lone 78 lacks its length byte, so its outcome is the plain end-of-input message, which a
    // text with missing content must give too.
    EXPECT_EQ(outcome("63 6162", read_text), outcome("78", read_text));
    EXPECT_EQ(outcome("78 03 6162", read_text), outcome("78", read_text));

    EXPECT_EQ(outcome("c1 f5", read_bool), "1");
    EXPECT_EQ(outcome("f4", read_bool), "0");
    // Unlike the other type errors, this one gives an offset: 1, that of the item behind its tag.
    EXPECT_EQ(outcome("c1 01", read_bool), R"(Semantic(Some(1), "expected bool"))");
    EXPECT_EQ(outcome("f6", read_bool), R"(Semantic(Some(0), "expected bool"))");
}

// A two-field record through the generic rules; the container's own records
// are tested with their messages beside them.
TEST(CborRecord, RecordsMatchKeysBytewiseAndSkipUnknownOnes) {
    // The false marks "note" as a field that may be missing; a record without "id" is refused.
    constexpr std::array<Field, 2> fields = {{{"id"}, {"note", false}}};
    struct Record {
        std::uint64_t id = 0;
        std::string note;
    };
    auto read = [&](Reader& reader) -> Result<std::string> {
        Record r;
        // Called with the index of the matched field in fields, so the branches must follow the
        // order of that array. The callback has to consume the field's value from the same reader,
        // as the next key is read from where it stops.
        auto done = read_record(reader, fields, [&](std::size_t field) -> Result<void> {
            if (field == 0) return store(r.id, read_u64(reader));
            return store(r.note, read_text(reader));
        });
        if (!done) return std::unexpected(done.error());
        return std::to_string(r.id) + "/" + r.note;
    };
    EXPECT_EQ(outcome("a2 626964 01 646e6f7465 6178", read), "1/x");
    EXPECT_EQ(outcome("bf 42 6964 01 c1 63 787878 82 f6 a0 ff", read), "1/");   // bytes key, tagged unknown key
    EXPECT_EQ(outcome("a1 62 4944 01", read), semantic("missing field `id`"));  // keys are case-sensitive
    EXPECT_EQ(outcome("a2 626964 01 626964 02", read), semantic("duplicate field `id`"));
    EXPECT_EQ(outcome("a1 01 01", read), semantic("invalid type: integer `1`, expected str or bytes"));
    // A key in segments is refused even though its content spells a known field.
    EXPECT_EQ(outcome("a1 7f 626964 ff 01", read), semantic("invalid type: string, expected str or bytes"));
    EXPECT_EQ(outcome("82 626964 01", read), semantic("invalid type: sequence, expected map"));
    // An unknown key is still checked for valid UTF-8 if it is a text.
    EXPECT_EQ(outcome("a1 62 c328 01", read), "Syntax(1)");
    EXPECT_EQ(outcome("a1 c1 62 c328 01", read), "Syntax(2)");  // the key's own offset, after its tag
    EXPECT_EQ(outcome("a1 78 02 c328 01", read), "Syntax(1)");
    EXPECT_EQ(outcome("a2 646e6f7465 6178 626964 01", read), "1/x");  // fields in another order
    // A field that may be missing still may not come twice.
    EXPECT_EQ(outcome("a2 646e6f7465 6178 646e6f7465 6179", read), semantic("duplicate field `note`"));
    EXPECT_EQ(outcome("a1 63 6964", read), outcome("78", read_text));  // a key cut short
    // The value of an unknown key is skipped but still has to be well formed, so the simple value
    // f0 fails the record.
    EXPECT_EQ(outcome("a2 626964 01 6178 f0", read), semantic("invalid type: simple, expected known simple value"));
}

TEST(CborRecord, ListsAndOptionalValues) {
    auto list = [](Reader& reader) -> Result<std::string> {
        // "struct Item" does not affect how elements are read; it is the expected type named in
        // messages.
        auto items = read_list<std::uint64_t>(reader, "struct Item", [&] { return read_u64(reader); });
        if (!items) return std::unexpected(items.error());
        std::string out;
        for (auto item : *items) out += std::to_string(item) + ",";
        return out;
    };
    EXPECT_EQ(outcome("83 01 02 03", list), "1,2,3,");
    EXPECT_EQ(outcome("c1 9f 01 02 ff", list), "1,2,");
    // An empty byte string counts as an empty list, in one piece or in segments.
    EXPECT_EQ(outcome("40", list), "");
    EXPECT_EQ(outcome("5f 40 ff", list), "");
    // With content, a byte string is refused and its first byte is shown as an integer. In the
    // next case the first segment is empty, so the 9 comes from the second.
    EXPECT_EQ(outcome("42 0708", list), semantic("invalid type: integer `7`, expected struct Item"));
    EXPECT_EQ(outcome("5f 40 41 09 ff", list), semantic("invalid type: integer `9`, expected struct Item"));
    EXPECT_EQ(outcome("a0", list), semantic("invalid type: map, expected array"));
    // The declared count is not trusted for memory: one element is read, then the input ends.
    EXPECT_EQ(outcome("9b ffffffffffffffff 01", list),
              R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");

    auto optional = [](Reader& reader) -> Result<std::string> {
        auto value = read_optional(reader, [&] { return read_text(reader); });
        if (!value) return std::unexpected(value.error());
        // The outer result holds an error or an optional; the arrow reaches the optional, so an
        // absent value and an empty text stay distinct.
        return value->value_or("<absent>");
    };
    EXPECT_EQ(outcome("f6", optional), "<absent>");
    EXPECT_EQ(outcome("f7", optional), "<absent>");
    EXPECT_EQ(outcome("6161", optional), "a");
    // A null behind a tag does not count as absent: the item goes to read_text, which skips the
    // tag and refuses the null.
    EXPECT_EQ(outcome("c1 f6", optional), semantic("invalid type: null, expected string"));
}

}  // namespace
}  // namespace quorvel::cbor
