/*
 * Checks how JSON text is read into generic values and which message, line and column each bad
 * input yields. Tables of inputs run through one helper that demands a failure, while a second
 * helper reads valid text for the tests on numbers and strings. Values that a record does not know
 * are skipped under looser rules, so they have a table of their own. Its positions are counted
 * from the start of the skipped value.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "test_records.hpp"

using namespace quorvel::json;

namespace {

// One bad input with the exact error it must give. The column counts bytes, not characters.
struct Case {
    std::string input;
    std::string message;
    std::size_t line;
    std::size_t column;
};

template <typename T>
void expect_errors(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Adds the input to any failure message, since all the cases share the same assertions.
        SCOPED_TRACE(c.input);
        auto result = read_document<T>(quorvel::base::as_bytes(c.input));
        // Returns from the helper if the read succeeds, because there is then no error to inspect.
        // Later cases of the table are not run in that event.
        ASSERT_FALSE(result) << "read without error";
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().line(), c.line);
        EXPECT_EQ(result.error().column(), c.column);
    }
}

nlohmann::json value(std::string_view text) {
    auto result = read_document<nlohmann::json>(text);
    // The message is built only on failure, so error() is not called on a good result. The test
    // carries on with null after a failure.
    EXPECT_TRUE(result) << result.error().display();
    return result.value_or(nullptr);
}

}  // namespace

// Syntax errors sit just after the byte that cannot be accepted, or at the end
// of the input when it ends.
TEST(Reader, SyntaxErrorsAndTheirPositions) {
    // A column is the number of bytes consumed on the line, including the offending one: in [1 2]
    // the 2 is byte 4. A consumed newline starts the next line at column 0, hence 2:0 for a raw
    // newline in a string. UTF-8 is checked once the closing quote is reached, so C0 AF is
    // reported at column 4, and a bad escape later in the same string is reported first. A huge
    // exponent fails at the digit that takes it past 2147483647, which is why 1e21474836470000
    // stops at column 13 and not at its end.
    expect_errors<nlohmann::json>({
        {"", "EOF while parsing a value", 1, 0},
        {"\xEF\xBB\xBF"
         "1",
         "expected value", 1, 1},
        {"/* */ 1", "expected value", 1, 1},
        {"[", "EOF while parsing a list", 1, 1},
        {"[1", "EOF while parsing a list", 1, 2},
        {"[1,", "EOF while parsing a value", 1, 3},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {"[1,]", "trailing comma", 1, 4},
        {"[,1]", "expected value", 1, 2},
        {"{", "EOF while parsing an object", 1, 1},
        {"{\"a\"", "EOF while parsing an object", 1, 4},
        {"{\"a\":", "EOF while parsing a value", 1, 5},
        {"{\"a\":1", "EOF while parsing an object", 1, 6},
        {"{\"a\":1,", "EOF while parsing a value", 1, 7},
        {"{\"a\" 1}", "expected `:`", 1, 6},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"{\"a\":1,}", "trailing comma", 1, 8},
        {"{1:2}", "key must be a string", 1, 2},
        {"{,}", "key must be a string", 1, 2},
        {"\"abc", "EOF while parsing a string", 1, 4},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        {"\"\\x\"", "invalid escape", 1, 3},
        {"\"\\", "EOF while parsing a string", 1, 2},
        {"\"\\u12G4\"", "invalid escape", 1, 6},
        {"\"\\u12\"", "EOF while parsing a string", 1, 6},
        {"\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
        {"\"\\ud800\"", "unexpected end of hex escape", 1, 8},
        {"\"\\ud800\\n\"", "unexpected end of hex escape", 1, 9},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        {"\"\\ud800", "EOF while parsing a string", 1, 7},
        {"\"\xFF\"", "invalid unicode code point", 1, 3},
        {"\"\xC0\xAF\"", "invalid unicode code point", 1, 4},
        {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 5},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point", 1, 6},
        {"\"\xE2\x82\"", "invalid unicode code point", 1, 4},
        {"\"\xFF\\q\"", "invalid escape", 1, 4},
        {"nul", "EOF while parsing a value", 1, 3},
        {"nulx", "expected ident", 1, 4},
        {"tRue", "expected ident", 1, 2},
        {"fals", "EOF while parsing a value", 1, 4},
        {"x", "expected value", 1, 1},
        {"01", "invalid number", 1, 2},
        {"-", "EOF while parsing a value", 1, 1},
        {"-a", "invalid number", 1, 2},
        {"1.", "EOF while parsing a value", 1, 2},
        {"1.e5", "invalid number", 1, 3},
        {"1e", "EOF while parsing a value", 1, 2},
        {"1e+", "EOF while parsing a value", 1, 3},
        {"1ex", "invalid number", 1, 3},
        {"1e400", "number out of range", 1, 5},
        {"-1.5e309", "number out of range", 1, 8},
        {std::string(400, '9'), "number out of range", 1, 400},
        {"1e2147483648", "number out of range", 1, 12},
        {"1e21474836470000", "number out of range", 1, 13},
        {"1 2", "trailing characters", 1, 3},
        {"{}\n\n  x", "trailing characters", 3, 3},
        {"{\n  \"a\": tru\n}", "expected ident", 3, 0},
    });
}

TEST(Reader, NumbersKeepTheirKind) {
    // 2^64-1 and -2^63 are the outermost integers that keep an integer kind. One step further out,
    // 18446744073709551616 and -9223372036854775809 become doubles instead of errors.
    EXPECT_TRUE(value("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(value("-9223372036854775808").is_number_integer());
    EXPECT_EQ(value("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(value("18446744073709551616").is_number_float());
    EXPECT_TRUE(value("-9223372036854775809").is_number_float());
    // An integer cannot hold the sign of zero, so -0 is read as a double.
    EXPECT_TRUE(value("-0").is_number_float());
    EXPECT_TRUE(std::signbit(value("-0").get<double>()));
    // A fraction or an exponent makes a double even when the value is whole.
    EXPECT_TRUE(value("1.0").is_number_float());
    EXPECT_EQ(value("1E2").get<double>(), 100.0);
    EXPECT_EQ(value("0.1").get<double>(), 0.1);
    // Too small a number becomes zero and keeps its sign, whereas too large a one, such as 1e400,
    // is an error.
    EXPECT_EQ(value("1e-400").get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(value("-1e-400").get<double>()));
    // With only zero digits the size of the exponent does not matter, although one this large is
    // out of range after a nonzero digit.
    EXPECT_EQ(value("0e99999999999999999").get<double>(), 0.0);
    // The smallest subnormal and the largest finite double must both be read exactly.
    EXPECT_EQ(value("5e-324").get<double>(), 5e-324);
    EXPECT_EQ(value("1.7976931348623157e308").get<double>(), 1.7976931348623157e308);
}

TEST(Reader, StringsResolveEscapes) {
    // The raw literal passes the backslashes on to the reader. The pair d83d de00 combines to
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8.
    EXPECT_EQ(value(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00")").get<std::string>(),
              "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // DEL is not among the control characters that JSON forbids in strings, so it may appear
    // unescaped.
    EXPECT_EQ(value("\"\x7F \xC3\xA9 \xF0\x9F\x98\x80\"").get<std::string>(), "\x7F \xC3\xA9 \xF0\x9F\x98\x80");
    // Long plain runs on both sides of an escape must be joined in order with nothing lost.
    const std::string long_text(1000, 'a');
    EXPECT_EQ(value("\"" + long_text + "\\n" + long_text + "\"").get<std::string>(), long_text + "\n" + long_text);
}

TEST(Reader, DepthBudget) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 127 levels pass and the 128th opening bracket is refused, so the error is at column 128. The
    // last check reaches the same depth with one typed list around 127 generic ones.
    EXPECT_TRUE(read_document<nlohmann::json>(nested(127)));
    expect_errors<nlohmann::json>({{nested(128), "recursion limit exceeded", 1, 128}});
    // Records and lists spend the budget alike.
    expect_errors<std::vector<nlohmann::json>>({{"[" + nested(127) + "]", "recursion limit exceeded", 1, 128}});
}

// A skipped value must be well formed but has rules of its own: no depth
// limit, no UTF-8 or surrogate check, no range check on numbers, and a comma
// before a closing bracket is a missing value or key.
TEST(Reader, SkippedValues) {
    using fixture::Bundle;
    // All four fields of Bundle are present, so only the value of x, a key that Bundle does not
    // have, can cause an error.
    const std::string prefix = R"({"first":"1","second":"2","third":"3","fourth":"4","x":)";
    auto with = [&](const std::string& skipped) { return prefix + skipped + "}"; };
    // Each of these would be refused, or at least limited, in a value that is kept; the 100000
    // nested lists are far beyond the 127 levels allowed there, for instance.
    for (const std::string& skipped :
         {std::string(100000, '[') + std::string(100000, ']'), std::string("\"\xFF\xFE\""), std::string("\"\\udc00\""),
          std::string("1e99999"), std::string("-0.5E-7"), std::string("{\"\xFF\":[true,false,null,{}]}"),
          std::string(" [ 1 , { \"a\" : [ ] } ] ")}) {
        auto result = read_document<Bundle>(quorvel::base::as_bytes(with(skipped)));
        EXPECT_TRUE(result) << result.error().display();
    }
    // The skipped value starts right after the prefix, so column at + n is its nth byte. In [1,]
    // the bracket is byte 4. A lone - is followed by the record's closing brace, which makes it an
    // invalid number at byte 2 and not an end of input. The last cases append to the prefix
    // without that brace, so that the input really ends inside the skipped value.
    const std::size_t at = prefix.size();
    expect_errors<Bundle>({
        {with("[1,]"), "expected value", 1, at + 4},
        {with("{\"a\":1,}"), "key must be a string", 1, at + 8},
        {with("[1 2]"), "expected `,` or `]`", 1, at + 4},
        {with("{\"a\" 1}"), "expected `:`", 1, at + 6},
        {with("{\"a\":1 2}"), "expected `,` or `}`", 1, at + 8},
        {with("{1:1}"), "key must be a string", 1, at + 2},
        {with("01"), "invalid number", 1, at + 2},
        {with("-"), "invalid number", 1, at + 2},
        {with("1."), "invalid number", 1, at + 3},
        {with("\"\\x\""), "invalid escape", 1, at + 3},
        {with("\"\\u00G0\""), "invalid escape", 1, at + 6},
        {with("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string", 1, at + 3},
        {with("nul"), "expected ident", 1, at + 4},
        {with("}"), "expected value", 1, at + 1},
        {prefix + "[[1]", "EOF while parsing a list", 1, at + 4},
        {prefix + "{\"a\":{}", "EOF while parsing an object", 1, at + 7},
        {prefix + "{\"a\"", "EOF while parsing an object", 1, at + 4},
        {prefix + "[1,", "EOF while parsing a value", 1, at + 3},
        {prefix + "\"ab", "EOF while parsing a string", 1, at + 3},
    });
}
