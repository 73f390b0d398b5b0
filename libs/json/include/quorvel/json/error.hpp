#pragma once
// JsonError: the one failure type of JSON reading, and of the few writes that
// can fail. It holds what went wrong and where the reader found it; message()
// renders the fixed text from the details, display() adds the position as
// " at line {} column {}" (a writing error has none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace quorvel::json {

// The errors of the JSON text itself, each with one fixed message.
enum class Syntax : std::uint8_t {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_in_string,
    key_must_be_a_string,
    lone_leading_surrogate,
    unexpected_end_of_hex_escape,
    trailing_comma,
    trailing_characters,
    recursion_limit_exceeded,
};

// What the reader found where it wanted something else.
namespace found {
struct Null {};
struct Boolean {
    bool value;
};
struct Unsigned {
    std::uint64_t value;
};
struct Signed {
    std::int64_t value;
};
struct Float {
    double value;
};
struct String {
    std::string value;
};
struct Sequence {};
struct Map {};
}  // namespace found

using Found = std::variant<found::Null, found::Boolean, found::Unsigned, found::Signed, found::Float, found::String,
                           found::Sequence, found::Map>;

// "null", "boolean `true`", "integer `-1`", "floating point `1.0`",
// "string \"a\\nb\"", "sequence", "map".
std::string describe(const Found& found);

namespace json_error {
struct MissingField {
    std::string field;
};
struct DuplicateField {
    std::string field;
};
struct InvalidLength {
    std::size_t length;
    std::string expected;
};
struct InvalidType {
    Found found;
    std::string expected;
};
struct InvalidValue {
    Found found;
    std::string expected;
};
// Writing: a file-system path whose bytes are not UTF-8 has no JSON string.
// The path is kept as text (U+FFFD for what is not UTF-8) for the caller;
// the message does not show it.
struct PathNotUtf8 {
    std::string path;
};
}  // namespace json_error

class JsonError {
public:
    using Detail = std::variant<Syntax, json_error::MissingField, json_error::DuplicateField, json_error::InvalidLength,
                                json_error::InvalidType, json_error::InvalidValue, json_error::PathNotUtf8>;

    // line 0 means no position; every error of the reader has one.
    JsonError(Detail detail, std::size_t line = 0, std::size_t column = 0)  // NOLINT: implicit from a detail
        : detail_(std::move(detail)), line_(line), column_(column) {}

    // The fixed text without the position.
    std::string message() const;
    // The text shown to users: the message, then " at line {} column {}"
    // unless the error has no position.
    std::string display() const;

    // Lines count from 1; the column is the number of bytes between the last
    // line feed before the position (or the start) and the position.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

    const Detail& detail() const { return detail_; }
    template <typename V>
    const V* get() const {
        return std::get_if<V>(&detail_);
    }

private:
    Detail detail_;
    std::size_t line_;
    std::size_t column_;
};

}  // namespace quorvel::json
