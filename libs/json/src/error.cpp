/*
 * Turns a JsonError into readable text. message() visits the stored detail with Render, which
 * looks a Syntax code up in syntax_text and builds the other texts from the fields the error
 * carries. The two mismatch errors also go through describe(), whose Describe visitor names the
 * value that was found. display() puts the position after message() when there is one.
 */
#include "quorvel/json/error.hpp"

#include <fmt/format.h>

#include "quorvel/base/quoted.hpp"
#include "quorvel/json/number_text.hpp"

namespace quorvel::json {

namespace {

// The switch has no default label, so a compiler can warn when a new Syntax value is given no text
// here. The views point at string literals and never dangle.
std::string_view syntax_text(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list: return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object: return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string: return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value: return "EOF while parsing a value";
        case Syntax::expected_colon: return "expected `:`";
        case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case Syntax::expected_ident: return "expected ident";
        case Syntax::expected_value: return "expected value";
        case Syntax::invalid_escape: return "invalid escape";
        case Syntax::invalid_number: return "invalid number";
        case Syntax::number_out_of_range: return "number out of range";
        case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
        case Syntax::control_character_in_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string: return "key must be a string";
        case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
        case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Syntax::trailing_comma: return "trailing comma";
        case Syntax::trailing_characters: return "trailing characters";
        case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    // Reached only by a value that matches no case above.
    return "unknown JSON error";
}

// One overload per alternative of Found: std::visit compiles only if each alternative is accepted,
// so a new one needs its overload here. Sequences and maps carry no content and are named by kind
// alone.
struct Describe {
    std::string operator()(const found::Null&) const { return "null"; }
    std::string operator()(const found::Boolean& f) const { return fmt::format("boolean `{}`", f.value); }
    std::string operator()(const found::Unsigned& f) const { return fmt::format("integer `{}`", f.value); }
    std::string operator()(const found::Signed& f) const { return fmt::format("integer `{}`", f.value); }
    std::string operator()(const found::Float& f) const {
        return fmt::format("floating point `{}`", double_text(f.value));
    }
    std::string operator()(const found::String& f) const { return "string " + base::quoted(f.value); }
    std::string operator()(const found::Sequence&) const { return "sequence"; }
    std::string operator()(const found::Map&) const { return "map"; }
};

// The same pattern for the error detail; a plain Syntax code is itself one of the alternatives.
struct Render {
    std::string operator()(Syntax code) const { return std::string(syntax_text(code)); }
    std::string operator()(const json_error::MissingField& e) const {
        return fmt::format("missing field `{}`", e.field);
    }
    std::string operator()(const json_error::DuplicateField& e) const {
        return fmt::format("duplicate field `{}`", e.field);
    }
    std::string operator()(const json_error::InvalidLength& e) const {
        return fmt::format("invalid length {}, expected {}", e.length, e.expected);
    }
    // An Unsigned 5 where a string is expected gives "invalid type: integer `5`, expected a
    // string", if e.expected is "a string".
    std::string operator()(const json_error::InvalidType& e) const {
        return fmt::format("invalid type: {}, expected {}", describe(e.found), e.expected);
    }
    std::string operator()(const json_error::InvalidValue& e) const {
        return fmt::format("invalid value: {}, expected {}", describe(e.found), e.expected);
    }
    std::string operator()(const json_error::PathNotUtf8&) const { return "path contains invalid UTF-8 characters"; }
};

}  // namespace

std::string describe(const Found& found) { return std::visit(Describe{}, found); }

std::string JsonError::message() const { return std::visit(Render{}, detail_); }

std::string JsonError::display() const {
    if (line_ == 0) return message();
    return fmt::format("{} at line {} column {}", message(), line_, column_);
}

}  // namespace quorvel::json
