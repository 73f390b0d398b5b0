/*
 * Reads one JSON scalar of a required type from a Reader, or builds the error that says which type
 * was wanted. The typed readers peek first, so not_a turns a wrong kind of value away before any
 * parsing of it starts. Numbers are then parsed into a variant, and the alternative it holds
 * decides between success, a range error and a type error. The two name builders at the end supply
 * the record descriptions for such messages.
 */
#include "quorvel/json/schema.hpp"

#include <fmt/format.h>

namespace quorvel::json::detail {

namespace {

bool begins_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

// Running out of input is a syntax error, since there is no value whose type could be named.
std::unexpected<JsonError> not_a(Reader& reader, int found, std::string expected) {
    if (found == end_of_input) return reader.fail_after_peek(Syntax::eof_while_parsing_value);
    return std::unexpected(reader.invalid_type(std::move(expected)));
}

Status read_unsigned(Reader& reader, std::uint64_t& out, std::uint64_t max, std::string_view name) {
    const int c = reader.peek();
    if (!begins_number(c)) return not_a(reader, c, std::string(name));
    Number number;
    if (auto status = reader.parse_number(number); !status) return status;
    if (const auto* value = std::get_if<std::uint64_t>(&number)) {
        // The number is already consumed here, so 256 read with a max of 255 is reported as a
        // whole value out of range, not as a wrong type.
        if (*value > max) return reader.fail_here(json_error::InvalidValue{found::Unsigned{*value}, std::string(name)});
        out = *value;
        return {};
    }
    // A signed alternative is refused without a look at its sign, which relies on parse_number
    // using it for negative integers only.
    if (const auto* value = std::get_if<std::int64_t>(&number))
        return reader.fail_here(json_error::InvalidValue{found::Signed{*value}, std::string(name)});
    return reader.fail_here(json_error::InvalidType{found::Float{std::get<double>(number)}, std::string(name)});
}

Status read_signed(Reader& reader, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name) {
    const int c = reader.peek();
    if (!begins_number(c)) return not_a(reader, c, std::string(name));
    Number number;
    if (auto status = reader.parse_number(number); !status) return status;
    if (const auto* value = std::get_if<std::uint64_t>(&number)) {
        // The cast keeps the comparison unsigned and needs a max that is not negative: 2147483648
        // against 2147483647 fails here.
        if (*value > static_cast<std::uint64_t>(max))
            return reader.fail_here(json_error::InvalidValue{found::Unsigned{*value}, std::string(name)});
        out = static_cast<std::int64_t>(*value);
        return {};
    }
    if (const auto* value = std::get_if<std::int64_t>(&number)) {
        // Only the lower bound is tested, as a negative value cannot exceed max.
        if (*value < min) return reader.fail_here(json_error::InvalidValue{found::Signed{*value}, std::string(name)});
        out = *value;
        return {};
    }
    // Besides fractions, -0 ends up here, because it is parsed as a double.
    return reader.fail_here(json_error::InvalidType{found::Float{std::get<double>(number)}, std::string(name)});
}

Status read_double(Reader& reader, double& out) {
    const int c = reader.peek();
    if (!begins_number(c)) return not_a(reader, c, "f64");
    Number number;
    if (auto status = reader.parse_number(number); !status) return status;
    // Integers are accepted too, so -7 gives -7.0; beyond 2^53 the conversion may round.
    out = std::visit([](auto value) { return static_cast<double>(value); }, number);
    return {};
}

Status read_string(Reader& reader, std::string& out) {
    const int c = reader.peek();
    if (c != '"') return not_a(reader, c, "a string");
    return reader.parse_string(out);
}

Status read_bool(Reader& reader, bool& out) {
    const int c = reader.peek();
    if (c != 't' && c != 'f') return not_a(reader, c, "a boolean");
    // The first letter is consumed here, which is why parse_ident gets only the rest of the word.
    // The result is stored before that check, so it means nothing if the status is an error.
    reader.advance();
    out = c == 't';
    return reader.parse_ident(c == 't' ? "rue" : "alse");
}

std::string record_name(std::string_view name) { return fmt::format("struct {}", name); }

std::string tuple_name(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace quorvel::json::detail
