/*
 * Checks how records described by a Schema are read and written: the object and array forms, the
 * wording and position of errors, number ranges, optional fields and key lookup. Failing reads are
 * mostly compared through one helper that turns the outcome into text. A sample record with values
 * at the limits of their types is the base for the write tests, and for the number tests, which
 * replace one member of its text at a time.
 */
#include <gtest/gtest.h>

#include "quorvel/json/document.hpp"
#include "test_records.hpp"

using namespace quorvel::json;
using fixture::Bundle;
using fixture::State;
using fixture::Wrapper;

namespace {

template <typename T>
std::string error_of(std::string_view text) {
    auto result = read_document<T>(text);
    // A read that succeeds by mistake then shows up as a plain mismatch with the expected text.
    if (result) return "no error";
    return result.error().display();
}

State sample_state() {
    // Values follow the member order of State. The unsigned fields hold their maximum, so a write
    // through a narrower or signed type would show, and both optionals are absent.
    return State{"game \"one\"", std::nullopt, 18446744073709551615u, 4294967295u, 255, -1073741819,
                 true,           33.5,         std::nullopt,          {"a", "b"}};
}

}  // namespace

TEST(Schema, ObjectAndArrayForms) {
    const Bundle expected{"p", "q", "r", "s"};
    // The texts cover declared order, reversed order, unknown keys, the array form and all four
    // kinds of JSON whitespace. An unknown key such as x may repeat, and First counts as unknown
    // because names are case-sensitive.
    for (const char* text : {
             R"({"first":"p","second":"q","third":"r","fourth":"s"})",
             R"({"fourth":"s","third":"r","second":"q","first":"p"})",
             R"({"x":1,"first":"p","x":[{}],"second":"q","third":"r","fourth":"s","First":"no"})",
             R"(["p","q","r","s"])",
             " [ \"p\" ,\n\"q\",\r\"r\",\t\"s\" ] ",
         }) {
        auto result = read_document<Bundle>(std::string_view(text));
        ASSERT_TRUE(result) << text << ": " << result.error().display();
        EXPECT_EQ(*result, expected);
    }
}

TEST(Schema, RecordErrorsNameTheRecord) {
    struct Case {
        const char* text;
        std::string display;
    };
    const Case cases[] = {
        {"{}", "missing field `first` at line 1 column 2"},
        {R"({"first":"p","third":"r"})", "missing field `second` at line 1 column 25"},
        {R"({"first":"p","first" :"p"})", "duplicate field `first` at line 1 column 21"},
        {R"({"fir\u0073t":"p","first":"p"})", "duplicate field `first` at line 1 column 25"},
        {R"(["p","q","r"])", "invalid length 3, expected struct Bundle with 4 elements at line 1 column 13"},
        {R"(["p","q","r","s","t"])", "trailing characters at line 1 column 18"},
        {R"(["p","q","r","s",])", "trailing comma at line 1 column 18"},
        {R"(["p","q","r","s",)", "trailing characters at line 1 column 17"},
        {R"(["p","q","r","s")", "EOF while parsing a list at line 1 column 16"},
        {R"(["p","q","r","s"} )", "trailing characters at line 1 column 17"},
        {"true", "invalid type: boolean `true`, expected struct Bundle at line 1 column 4"},
        {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Bundle>(c.text), c.display) << c.text;
    // A record with a single field brings out the singular "element".
    EXPECT_EQ(error_of<Wrapper>("[]"), "invalid length 0, expected struct Wrapper with 1 element at line 1 column 2");
    // The error names the type wanted by the innermost field and is positioned in the whole text,
    // not in the nested record.
    EXPECT_EQ(error_of<Wrapper>(R"({"bundle":{"first":1}})"),
              "invalid type: integer `1`, expected a string at line 1 column 20");
}

TEST(Schema, IntegerWidthsAndNumbers) {
    struct Case {
        const char* member;
        const char* value;
        std::string message;
    };
    // Most out-of-range values are one step past a limit, like 256 for u8. They count as an
    // invalid value, while a fraction or -0 is an invalid type because it is read as a double.
    const Case cases[] = {
        {"total", "-1", "invalid value: integer `-1`, expected u64"},
        {"total", "1.5", "invalid type: floating point `1.5`, expected u64"},
        {"count", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"kind", "256", "invalid value: integer `256`, expected u8"},
        {"exit_code", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"exit_code", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        {"exit_code", "-0", "invalid type: floating point `-0.0`, expected i32"},
        {"exit_code", "\"1\"", "invalid type: string \"1\", expected i32"},
        {"share", "true", "invalid type: boolean `true`, expected f64"},
        {"crashed", "0", "invalid type: integer `0`, expected a boolean"},
        {"tags", "\"a\"", "invalid type: string \"a\", expected a sequence"},
        {"previous", "5", "invalid type: integer `5`, expected a string"},
        {"extra", "[]", "invalid length 0, expected struct Bundle with 4 elements"},
    };
    for (const auto& c : cases) {
        State with_extra = sample_state();
        // An absent extra would be left out of the text, and there would be no member for its case
        // to replace.
        with_extra.extra = Bundle{};
        std::string text = to_compact_json(with_extra);
        const std::string key = std::string("\"") + c.member + "\":";
        // Start of the value, just after the colon. An object ends at its first closing brace,
        // which holds because Bundle contains nothing but strings; other values are cut at the
        // next comma or brace.
        const std::size_t at = text.find(key) + key.size();
        const std::size_t end = text[at] == '{' ? text.find('}', at) + 1 : text.find_first_of(",}", at);
        text.replace(at, end - at, c.value);
        auto result = read_document<State>(std::string_view(text));
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), c.message) << text;
    }
    auto limits = read_document<State>(std::string_view(
        R"({"id":"","previous":null,"total":0,"count":0,"kind":0,"exit_code":-2147483648,"crashed":false,"share":-7,"tags":[]})"));
    ASSERT_TRUE(limits) << limits.error().display();
    // The lowest i32 is still accepted, the counterpart of -2147483649 failing above. An integer
    // is fine for a double field.
    EXPECT_EQ(limits->exit_code, INT32_MIN);
    EXPECT_EQ(limits->share, -7.0);
}

TEST(Schema, OptionalFields) {
    // Missing and null read as absent; a second key is refused even after null.
    auto absent = read_document<State>(std::string_view(
        R"({"id":"a","total":1,"count":2,"kind":3,"exit_code":4,"crashed":true,"share":0.5,"tags":[]})"));
    ASSERT_TRUE(absent) << absent.error().display();
    EXPECT_FALSE(absent->previous);
    EXPECT_FALSE(absent->extra);
    // The duplicate is found as soon as the key is read, before the missing required fields are
    // noticed. In the next check the malformed nul is not reached for the same reason.
    EXPECT_EQ(error_of<State>(R"({"previous":null,"previous":"x"})"), "duplicate field `previous` at line 1 column 27");
    EXPECT_EQ(error_of<State>(R"({"id":"a","extra":null,"extra":nul})"), "duplicate field `extra` at line 1 column 30");

    // One absent optional is written as null, the other left out.
    const State state = sample_state();
    // Members come out in the order of the schema, not sorted by key.
    EXPECT_EQ(to_compact_json(state),
              R"({"id":"game \"one\"","previous":null,"total":18446744073709551615,"count":4294967295,"kind":255,)"
              R"("exit_code":-1073741819,"crashed":true,"share":33.5,"tags":["a","b"]})");
    State full = state;
    full.previous = "r1";
    full.extra = Bundle{"1", "2", "3", "4"};
    // An empty list must stay [] on one line even in the indented form.
    full.tags.clear();
    EXPECT_EQ(to_pretty_json(full), R"({
  "id": "game \"one\"",
  "previous": "r1",
  "total": 18446744073709551615,
  "count": 4294967295,
  "kind": 255,
  "exit_code": -1073741819,
  "crashed": true,
  "share": 33.5,
  "extra": {
    "first": "1",
    "second": "2",
    "third": "3",
    "fourth": "4"
  },
  "tags": []
})");
    // Both layouts have to read back to an equal record, with optionals absent and present. A
    // failed read compares unequal, so it fails here as well.
    for (const State& s : {state, full}) {
        EXPECT_EQ(read_document<State>(std::string_view(to_compact_json(s))), s);
        EXPECT_EQ(read_document<State>(std::string_view(to_pretty_json(s))), s);
    }
}

TEST(Schema, NothingIsKeptFromAFailedRead) {
    // A list stops at its first bad element; the caller gets only the error.
    auto result = read_document<std::vector<Bundle>>(std::string_view(R"([["a","b","c","d"],["a","b","c",4]])"));
    ASSERT_FALSE(result);
    // Column 33 is the 4 in the second record: the first record ends at column 18 and the second
    // starts at 20.
    EXPECT_EQ(result.error().display(), "invalid type: integer `4`, expected a string at line 1 column 33");
}

TEST(Schema, FieldIndex) {
    // The index is the position in the schema's field list. Names must match exactly, with no
    // folding of case and no trimming.
    EXPECT_EQ(field_index<Bundle>("first"), 0u);
    EXPECT_EQ(field_index<Bundle>("fourth"), 3u);
    EXPECT_EQ(field_index<Bundle>("Fourth"), std::nullopt);
    EXPECT_EQ(field_index<Bundle>("fourth "), std::nullopt);
}
