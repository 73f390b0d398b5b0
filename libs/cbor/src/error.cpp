/*
 * Turns a cbor::Error into its message text. Error::message visits the error with Render, which
 * formats it by kind; complaints about an item's type, value or field are passed through semantic,
 * which quotes and wraps them. Where an item of the wrong type was met, Found::describe names it,
 * with float_text and negative_text spelling out its number.
 */
#include "quorvel/cbor/error.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::cbor {

namespace ce = cbor_error;

namespace {

// A float as the decoder's messages show it: the shortest digits that read
// back as the same value, written out without an exponent (zeros filling in),
// with ".0" on whole numbers.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The longest shortest-form double in scientific notation has 24 characters, as in
    // -2.2250738585072014e-308, so the conversion fits.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, ec == std::errc{} ? end : buffer);
    std::string text;
    if (scientific.starts_with('-')) {
        text += '-';
        scientific.remove_prefix(1);
    }
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // to_chars writes a plus sign before a positive exponent, but from_chars accepts only a minus;
    // left in, the plus would make the parse fail and the exponent stay 0.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // digits stand for 0.digits x 10^point.
    long point = exponent + 1;
    auto count = static_cast<long>(digits.size());
    // The decimal point falls before, after or inside the digits. 0.001 has digits 1 and point -2,
    // giving "0." + "00" + "1"; 150 has digits 15 and point 3, giving "15" + "0" + ".0"; 1.25 has
    // digits 125 and point 1, giving "1" + "." + "25". Zero has digits 0 and point 1, so it comes
    // out as 0.0.
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    } else {
        text +=
            digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

// Argument 0 gives -1 and 4 gives -5. The largest argument is answered apart because adding 1 to
// it would wrap to 0 and print -0.
std::string negative_text(std::uint64_t argument) {
    // -1 - argument, which for the largest argument is -2^64.
    if (argument == UINT64_MAX) return "-18446744073709551616";
    return fmt::format("-{}", argument + 1);
}

// The message inside Semantic(...), quoted as the decoder shows texts.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Escaping keeps a quote in a field name from looking like the end of the text: a"b
        // becomes "a\"b". Other characters, line breaks included, are copied as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string semantic(std::string_view text) { return fmt::format("Semantic(None, {})", quoted(text)); }

// One overload for each kind of error: std::visit must be able to call Render with every
// alternative, so a new kind needs its own overload here before message() will compile.
struct Render {
    std::string operator()(const ce::EndOfInput&) const {
        return "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
    }
    std::string operator()(const ce::Syntax& e) const { return fmt::format("Syntax({})", e.offset); }
    std::string operator()(const ce::RecursionLimitExceeded&) const { return "RecursionLimitExceeded"; }
    std::string operator()(const ce::InvalidType& e) const {
        return semantic(fmt::format("invalid type: {}, expected {}", e.found.describe(), e.expected));
    }
    std::string operator()(const ce::InvalidValue& e) const {
        return semantic(fmt::format("invalid value: integer `{}`, expected {}", e.value, e.expected));
    }
    std::string operator()(const ce::MissingField& e) const {
        return semantic(fmt::format("missing field `{}`", e.field));
    }
    std::string operator()(const ce::DuplicateField& e) const {
        return semantic(fmt::format("duplicate field `{}`", e.field));
    }
    // This bypasses semantic, which writes None for the position, because this error carries an
    // offset: at 7 the text is Semantic(Some(7), "expected bool").
    std::string operator()(const ce::ExpectedBool& e) const {
        return fmt::format("Semantic(Some({}), {})", e.offset, quoted("expected bool"));
    }
    std::string operator()(const ce::BigintTooLarge&) const { return semantic("bigint too large"); }
    std::string operator()(const ce::IntegerTooLarge&) const { return semantic("integer too large"); }
    std::string operator()(const ce::NegativeInteger&) const { return semantic("unexpected negative integer"); }
};

}  // namespace

std::string Found::describe() const {
    switch (kind) {
        case Kind::unsigned_integer: return fmt::format("integer `{}`", integer);
        // For this kind, integer holds the encoded argument and not the magnitude, so it has to go
        // through negative_text.
        case Kind::negative_integer: return fmt::format("integer `{}`", negative_text(integer));
        case Kind::floating: return fmt::format("floating point `{}`", float_text(floating));
        case Kind::boolean: return fmt::format("boolean `{}`", boolean);
        case Kind::null: return "null";
        case Kind::undefined: return "undefined";
        case Kind::simple: return "simple";
        case Kind::break_code: return "break";
        case Kind::bytes: return "bytes";
        case Kind::text: return "string";
        case Kind::array: return "sequence";
        case Kind::map: return "map";
        case Kind::tag: return "tag";
    }
    // Reached only if kind holds a number outside its enumerators.
    return "simple";
}

std::string Error::message() const { return std::visit(Render{}, value()); }

}  // namespace quorvel::cbor
