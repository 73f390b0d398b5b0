/*
 * Compares the writer's output byte for byte with fixed strings and with nlohmann's own dump. Each
 * Writer appends to a string the test owns, so calls must follow document order: a key before its
 * value, and an end for every begin. Number formatting is also tested apart from the writer,
 * through double_text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvel/json/number_text.hpp"
#include "quorvel/json/path.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/json/writer.hpp"

using namespace quorvel::json;

TEST(Writer, EscapesOnlyWhatJsonRequires) {
    std::string all;
    // The counter is an int because a char could never reach 256, and the loop would not end.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string out;
    Writer::compact(out).string(all);
    std::string expected = R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                           R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d)"
                           R"(\u001e\u001f !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`)";
    // The literal above stops at the backtick, so this adds the rest unchanged: 0x7F is not
    // escaped, and bytes from 0x80 up pass through although this run of them is not valid UTF-8.
    for (int c = 'a'; c < 256; ++c) expected += static_cast<char>(c);
    expected += '"';
    EXPECT_EQ(out, expected);
}

TEST(Writer, PrettyLayout) {
    std::string out;
    Writer w = Writer::pretty(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.unsigned_integer(1);
    // Empty containers close on the line they open, as {} and [], while one holding just a null is
    // spread over three lines.
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_array();
    w.null();
    w.end_array();
    w.end_array();
    w.key("b\n");
    w.boolean(false);
    w.key("c");
    w.signed_integer(-5);
    w.key("d");
    w.floating(0.25);
    w.end_object();
    EXPECT_EQ(out,
              "{\n  \"a\": [\n    1,\n    {},\n    [],\n    [\n      null\n    ]\n  ],\n  \"b\\n\": false,\n"
              "  \"c\": -5,\n  \"d\": 0.25\n}");

    std::string tabbed;
    Writer t = Writer::pretty(tabbed, "\t");
    t.begin_array();
    t.string("x");
    t.end_array();
    EXPECT_EQ(tabbed, "[\n\t\"x\"\n]");
}

// The layout and escapes match nlohmann's ordered two-space dump for any
// valid UTF-8 value.
TEST(Writer, MatchesNlohmannDump) {
    // The source order is z, a, empty, list; converting to nlohmann::json makes it a, empty, list,
    // z. The two large integers are the limits of unsigned and signed 64 bits, which a detour
    // through double would round.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(R"({
      "z": {"nested": [[], {}, [1, [2, {"k": "v"}]], "\u0000\u001f\"\\/\u007f\u00e9"]},
      "a": [true, false, null, 0, 18446744073709551615, -9223372036854775808],
      "empty": {}, "list": []
    })");
    std::string out;
    Writer writer = Writer::pretty(out);
    // Through the untyped writer: nlohmann::json sorts the keys, so compare
    // against its sorted dump.
    write_value(writer, nlohmann::json(value));
    EXPECT_EQ(out, nlohmann::json(value).dump(2));
    std::string compact;
    Writer c = Writer::compact(compact);
    write_value(c, nlohmann::json(value));
    EXPECT_EQ(compact, nlohmann::json(value).dump());
}

TEST(NumberText, ShortestRoundTripForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows bracket both switches of notation: 1e15 is written out but 1e16 takes an exponent,
    // and 0.00001 is written out but 0.000001 becomes 1e-6. Whole numbers keep ".0", and negative
    // zero keeps its sign.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {123456.789, "123456.789"},
        {0.001234, "0.001234"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {33.333333333333336, "33.333333333333336"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(double_text(c.value), c.text);
    std::string out;
    Writer w = Writer::compact(out);
    w.begin_array();
    // JSON has no infinity, so the writer puts null where double_text gives "inf"; it still counts
    // as an element, hence the comma before 2.5.
    w.floating(std::numeric_limits<double>::infinity());
    w.floating(2.5);
    w.end_array();
    EXPECT_EQ(out, "[null,2.5]");
}

TEST(Writer, PathsAreWrittenAsTextUnlessTheyAreNotUtf8) {
    std::string out;
    auto writer = Writer::compact(out);
    writer.begin_array();
    ASSERT_TRUE(write_path(writer, std::filesystem::path("/data/caf\xC3\xA9/\"saves\"")));
    // A lone E9 starts a UTF-8 sequence that never continues. The refusal must come before
    // anything is appended, even the comma, so the array still closes with one element.
    auto refused = write_path(writer, std::filesystem::path("/data/caf\xE9"));
    writer.end_array();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "[\"/data/caf\xC3\xA9/\\\"saves\\\"\"]");
}
