/*
 * Checks the exact text the JSON library yields, for parsed values written back out and for
 * errors. The first test sends a string through read_document and the serializers; the second
 * builds JsonError values directly and parses nothing.
 */
#include <gtest/gtest.h>

#include "quorvel/json/document.hpp"
#include "quorvel/json/error.hpp"
#include "quorvel/json/value.hpp"

using namespace quorvel::json;

TEST(Value, ReadsWithSortedKeysAndLastDuplicateWins) {
    auto value =
        read_document<nlohmann::json>(std::string_view(R"({"b":1,"a":{"y":[1,-2,3.5,"s",null,true]},"B":0,"b":2})"));
    ASSERT_TRUE(value) << value.error().display();
    // Keys come out in byte order, so "B" precedes "a"; the second "b" replaces 1 with 2, and
    // array elements keep their order.
    EXPECT_EQ(to_compact_json(*value), R"({"B":0,"a":{"y":[1,-2,3.5,"s",null,true]},"b":2})");
    EXPECT_EQ(to_pretty_json(nlohmann::json::object()), "{}");
    EXPECT_EQ(to_pretty_json(nlohmann::json::array()), "[]");
}

TEST(Value, ErrorMessagesRenderTheirDetails) {
    struct Case {
        JsonError error;
        const char* display;
    };
    const Case cases[] = {
        {JsonError(Syntax::trailing_comma, 3, 7), "trailing comma at line 3 column 7"},
        {JsonError(Syntax::recursion_limit_exceeded), "recursion limit exceeded"},
        {JsonError(json_error::InvalidType{found::String{"a\"b\\c\n\t\r\x01\x7F\xC2\x85\xC3\xA9"}, "u8"}, 1, 1),
         "invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\u{1}\\u{7f}\\u{85}\xC3\xA9\", expected u8 at line 1 column 1"},
        {JsonError(json_error::InvalidValue{found::Signed{-5}, "u16"}, 1, 2),
         "invalid value: integer `-5`, expected u16 at line 1 column 2"},
        {JsonError(json_error::InvalidType{found::Float{1e300}, "u16"}, 1, 2),
         "invalid type: floating point `1e300`, expected u16 at line 1 column 2"},
        {JsonError(json_error::InvalidType{found::Boolean{false}, "a string"}, 1, 2),
         "invalid type: boolean `false`, expected a string at line 1 column 2"},
        {JsonError(json_error::InvalidLength{2, "struct X with 3 elements"}, 9, 0),
         "invalid length 2, expected struct X with 3 elements at line 9 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}
