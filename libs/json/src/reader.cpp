/*
 * Reads JSON strictly from a byte buffer, moving one cursor, pos_, forward over data_. To walk a
 * container, a caller asks next_member or next_element whether another item follows, reads or
 * skips that item, and asks again; parse_colon belongs between a key and its value. Strings with
 * escapes are assembled in scratch_, which later strings reuse, so a view from parse_string_view
 * must be used or copied before the next string is read. Line and column are not tracked while
 * reading: error_at derives them from a byte offset.
 */
#include "quorvel/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "utf8.hpp"

namespace quorvel::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// -1 for a byte that is no hexadecimal digit, so that it stays distinct from the digit 0.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte at or after i that ends a plain run of string content (a
// quote, a backslash or a control byte), or n; sets any_high when the run
// holds a byte of 0x80 or above. Eight bytes at a time while none is special.
std::size_t scan_plain(const unsigned char* p, std::size_t i, std::size_t n, bool& any_high) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t seen = 0;
    while (i + 8 <= n) {
        std::uint64_t word;
        // Copying through memcpy allows a load from any alignment; p + i need not be a multiple of
        // 8.
        std::memcpy(&word, p + i, 8);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        // The XOR turns a sought byte into 0, and subtracting 1 from 0 sets its top bit;
        // subtracting 0x20 does the same for bytes below 0x20. The ~ terms drop bytes that had
        // their top bit set already, such as UTF-8 bytes. A borrow can mark a byte next to a real
        // match as well, so the result tells that a special byte is present, not where.
        const std::uint64_t special =
            ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
        if (special & highs) break;
        seen |= word;
        i += 8;
    }
    // Finds the exact position within the word that stopped the loop above, and handles the last
    // bytes when fewer than eight are left.
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\' || c < 0x20) break;
        // The byte that ends the run is not included, so any_high speaks for the run alone.
        seen |= c;
    }
    any_high = (seen & highs) != 0;
    return i;
}

}  // namespace

// Scans from the start of the input on each call, so its cost grows with the offset; it is meant
// for the failure path, not for each token.
JsonError Reader::error_at(std::size_t offset, JsonError::Detail detail) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const char* p = data_;
    const char* const end = data_ + offset;
    while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (found == nullptr) break;
        p = static_cast<const char*>(found) + 1;
        ++line;
        line_start = static_cast<std::size_t>(p - data_);
    }
    return JsonError(std::move(detail), line, offset - line_start);
}

Status Reader::enter() {
    // The last unit of the budget is never spent: a budget of 3 lets two containers open and
    // refuses the third. The check comes before the bracket is consumed, so a refused container
    // leaves both pos_ and the budget unchanged.
    if (depth_budget_ <= 1) return fail_after_peek(Syntax::recursion_limit_exceeded);
    --depth_budget_;
    ++pos_;
    return {};
}

// ---- Strings

Status Reader::parse_string(std::string& out) {
    std::string_view view;
    if (auto status = parse_string_view(view); !status) return status;
    // The copy makes out independent of the input and of scratch_.
    out.assign(view);
    return {};
}

// Expects pos_ at the opening quote. Without escapes, out points straight into the input and
// nothing is copied; with one, it points into scratch_.
Status Reader::parse_string_view(std::string_view& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
    ++pos_;  // the opening quote
    std::size_t start = pos_;
    bool escaped = false;  // the text so far is in scratch_
    bool valid = true;     // checked run by run, reported at the closing quote
    for (;;) {
        bool any_high = false;
        const std::size_t stop = scan_plain(bytes, start, size_, any_high);
        // Runs can be checked one at a time because they end only at ASCII bytes, which never
        // occur inside a valid multi-byte sequence. Runs of pure ASCII need no check.
        if (any_high && valid) valid = detail::valid_utf8(bytes + start, stop - start);
        // Must come before bytes[stop] is read, as scan_plain returns size_ when nothing ended the
        // run.
        if (stop == size_) {
            pos_ = size_;
            return fail_here(Syntax::eof_while_parsing_string);
        }
        const unsigned char c = bytes[stop];
        pos_ = stop + 1;
        if (c == '"') {
            // Reported only here, so an unfinished string, a control byte or a bad escape further
            // on takes precedence over bad UTF-8.
            if (!valid) return fail_here(Syntax::invalid_unicode_code_point);
            if (escaped) {
                scratch_.append(data_ + start, stop - start);
                out = scratch_;
            } else {
                out = std::string_view(data_ + start, stop - start);
            }
            return {};
        }
        if (c != '\\') return fail_here(Syntax::control_character_in_string);
        // Only the first escape clears scratch_; later ones add to the text gathered so far.
        if (!escaped) {
            scratch_.clear();
            escaped = true;
        }
        // The plain run goes in before the escape to keep the order. For a\nb this appends "a",
        // parse_escape adds the line feed, and "b" is appended at the closing quote.
        scratch_.append(data_ + start, stop - start);
        if (auto status = parse_escape(scratch_); !status) return status;
        // parse_escape has moved pos_ past the whole escape, so the next run starts there.
        start = pos_;
    }
}

// After a backslash.
Status Reader::parse_escape(std::string& out) {
    if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_string);
    const char c = data_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return fail_here(Syntax::invalid_escape);
    }
    std::uint16_t unit = 0;
    if (auto status = parse_hex4(unit); !status) return status;
    // A trailing surrogate cannot come first. The same error is used below for a leading one
    // followed by an escape that is not a trailing one.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
        detail::append_utf8(out, unit);
        return {};
    }
    // A leading surrogate: a trailing one must follow as \uXXXX.
    for (const char expected : {'\\', 'u'}) {
        if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_string);
        if (data_[pos_++] != expected) return fail_here(Syntax::unexpected_end_of_hex_escape);
    }
    std::uint16_t trailing = 0;
    if (auto status = parse_hex4(trailing); !status) return status;
    if (trailing < 0xDC00 || trailing > 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
    detail::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit - 0xD800) << 10) | (trailing - 0xDC00u)));
    return {};
}

// The four hexadecimal digits of \u: an input that ends within them fails as
// an unfinished string, a byte that is no digit just after that byte.
Status Reader::parse_hex4(std::uint16_t& out) {
    // Checking for all four bytes at once lets the loop read without a bounds check of its own.
    if (size_ - pos_ < 4) {
        pos_ = size_;
        return fail_here(Syntax::eof_while_parsing_string);
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(static_cast<unsigned char>(data_[pos_++]));
        if (digit < 0) return fail_here(Syntax::invalid_escape);
        value = value << 4 | static_cast<unsigned>(digit);
    }
    out = static_cast<std::uint16_t>(value);
    return {};
}

// After the opening quote of a skipped string: escapes must be well formed,
// but surrogates and UTF-8 are not looked at.
Status Reader::skip_string_body() {
    // Unlike parse_string_view, this starts with pos_ already past the opening quote, and it
    // builds no text, so scratch_ is left alone.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
    for (;;) {
        bool any_high = false;
        const std::size_t stop = scan_plain(bytes, pos_, size_, any_high);
        if (stop == size_) {
            pos_ = size_;
            return fail_here(Syntax::eof_while_parsing_string);
        }
        const unsigned char c = bytes[stop];
        pos_ = stop + 1;
        if (c == '"') return {};
        if (c != '\\') return fail_here(Syntax::control_character_in_string);
        if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_string);
        switch (data_[pos_++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                std::uint16_t ignored = 0;
                // Only the digits matter here, so a lone surrogate passes although parse_escape
                // would refuse it.
                if (auto status = parse_hex4(ignored); !status) return status;
                break;
            }
            default: return fail_here(Syntax::invalid_escape);
        }
    }
}

// ---- Numbers

Status Reader::parse_number(Number& out) {
    // Expects pos_ on a byte of the input, a minus sign or a digit. The text is checked against
    // the JSON grammar first; only fractions, exponents and integers beyond 64 bits then go
    // through from_chars.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
    const std::size_t start = pos_;
    const bool negative = bytes[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_value);

    // Integer part: kept as an unsigned 64-bit significand while it fits.
    std::uint64_t significand = 0;
    bool long_integer = false;  // more digits than 64 bits hold
    bool nonzero = false;       // any digit of the significand is not 0
    std::size_t integer_digits = 1;
    const unsigned char first = bytes[pos_++];
    if (first == '0') {
        // A leading zero must stand alone: 0 and 0.5 are fine, 01 is refused.
        if (pos_ < size_ && is_digit(bytes[pos_])) return fail_after_peek(Syntax::invalid_number);
    } else if (first >= '1' && first <= '9') {
        significand = first - '0';
        nonzero = true;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (pos_ < size_ && is_digit(bytes[pos_])) {
            const unsigned digit = bytes[pos_] - '0';
            // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 still
            // fits and gives the 64-bit maximum, while a 6 sets long_integer. From then on
            // significand is stale and only the digit count goes on.
            if (!long_integer && significand > (max - digit) / 10) long_integer = true;
            if (!long_integer) significand = significand * 10 + digit;
            ++integer_digits;
            ++pos_;
        }
    } else {
        return fail_here(Syntax::invalid_number);
    }

    bool is_float = false;
    std::size_t fraction_leading_zeros = 0;
    if (pos_ < size_ && bytes[pos_] == '.') {
        is_float = true;
        ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < size_ && is_digit(bytes[pos_])) {
            if (bytes[pos_] != '0') {
                nonzero = true;
            } else if (!nonzero) {
                // Zeros count only while no other digit has been seen: 0.001 gives 2, 1.001 gives
                // 0. The count locates the leading digit if the conversion runs out of range.
                ++fraction_leading_zeros;
            }
            ++pos_;
        }
        // At least one digit must follow the point, so "1." fails, with a different error when the
        // input ends there.
        if (pos_ == digits)
            return fail_after_peek(pos_ == size_ ? Syntax::eof_while_parsing_value : Syntax::invalid_number);
    }

    std::int64_t exponent = 0;  // saturates far beyond any double
    if (pos_ < size_ && (bytes[pos_] == 'e' || bytes[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        bool positive = true;
        if (pos_ < size_ && (bytes[pos_] == '+' || bytes[pos_] == '-')) positive = bytes[pos_++] == '+';
        if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_value);
        // One digit is required after the optional sign; it has been consumed by the time the
        // error is raised.
        if (!is_digit(bytes[pos_++])) return fail_here(Syntax::invalid_number);
        exponent = bytes[pos_ - 1] - '0';
        bool saturated = false;
        while (pos_ < size_ && is_digit(bytes[pos_])) {
            const int digit = bytes[pos_++] - '0';
            if (saturated) continue;
            // The limit is 2147483647: after 214748364 a 7 still fits and an 8 does not. Once
            // saturated, the remaining digits are consumed but no longer counted.
            if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
                // An exponent beyond 32 bits: infinite for a nonzero value
                // raised, zero otherwise.
                if (nonzero && positive) return fail_here(Syntax::number_out_of_range);
                saturated = true;
                exponent = std::numeric_limits<std::int32_t>::max();
                continue;
            }
            exponent = exponent * 10 + digit;
        }
        if (!positive) exponent = -exponent;
    }

    if (!is_float && !long_integer) {
        if (!negative) {
            out = significand;
        } else if (significand == 0) {
            // An integer has no negative zero, so -0 becomes a floating value to keep its sign.
            out = -0.0;
        } else if (significand <= std::uint64_t{1} << 63) {
            // The bound is 2^63, one more than the largest positive signed value, so
            // -9223372036854775808 stays an integer. Subtracting in unsigned arithmetic avoids
            // signed overflow at that value.
            out = static_cast<std::int64_t>(0 - significand);
        } else {
            // Below the signed range the value becomes a double and may lose its low digits.
            out = -static_cast<double>(significand);
        }
        return {};
    }

    double value = 0;
    const auto [end, ec] = std::from_chars(data_ + start, data_ + pos_, value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the decimal exponent of the
        // leading digit tells which.
        const std::int64_t magnitude = (first != '0' ? static_cast<std::int64_t>(integer_digits) - 1
                                                     : -static_cast<std::int64_t>(fraction_leading_zeros) - 1) +
                                       exponent;
        // from_chars reports both directions with the same code and leaves value unset. 1e400 has
        // magnitude 0 + 400 and is an error; 0.001e-400 has -2 - 1 - 400 = -403 and becomes zero
        // with its sign kept.
        if (magnitude >= 0) return fail_here(Syntax::number_out_of_range);
        value = negative ? -0.0 : 0.0;
    }
    out = value;
    return {};
}

// A skipped number: its syntax only.
Status Reader::skip_number() {
    // No value is computed, so a skipped 1e999 passes although parse_number refuses it. Where the
    // input ends before a required digit, the error is invalid_number rather than an unfinished
    // value.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
    if (bytes[pos_] == '-') ++pos_;
    // The 0 used at the end of the input is a zero byte, not the digit '0', so it ends in the
    // error branch.
    const int first = pos_ < size_ ? bytes[pos_++] : 0;
    if (first == '0') {
        if (pos_ < size_ && is_digit(bytes[pos_])) return fail_after_peek(Syntax::invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (pos_ < size_ && is_digit(bytes[pos_])) ++pos_;
    } else {
        return fail_here(Syntax::invalid_number);
    }
    if (pos_ < size_ && bytes[pos_] == '.') {
        const std::size_t digits = ++pos_;
        while (pos_ < size_ && is_digit(bytes[pos_])) ++pos_;
        if (pos_ == digits) return fail_after_peek(Syntax::invalid_number);
    }
    if (pos_ < size_ && (bytes[pos_] == 'e' || bytes[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size_ && (bytes[pos_] == '+' || bytes[pos_] == '-')) ++pos_;
        const int digit = pos_ < size_ ? bytes[pos_++] : 0;
        if (!is_digit(static_cast<unsigned char>(digit))) return fail_here(Syntax::invalid_number);
        while (pos_ < size_ && is_digit(bytes[pos_])) ++pos_;
    }
    return {};
}

// ---- Words

Status Reader::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter and passes the others, "ull" for null. What follows
    // the word is not examined: in "nullx" the x is left for the next step to refuse.
    for (const char expected : rest) {
        if (pos_ == size_) return fail_here(Syntax::eof_while_parsing_value);
        if (data_[pos_++] != expected) return fail_here(Syntax::expected_ident);
    }
    return {};
}

// ---- Skipping

// Iterative: the brackets still open are kept in skip_stack_, the innermost
// in `enclosing`. Inside a skipped value a comma before a closing bracket is
// refused as a missing value ("expected value") or key ("key must be a string").
Status Reader::skip_value() {
    // Does not touch depth_budget_: nesting inside a skipped value costs a byte of skip_stack_ per
    // outer bracket instead of a level of the budget. For [1,{"a":2}] the '[' is pushed when '{'
    // opens and popped again at '}', and the final ']' finds the stack empty and ends the skip.
    skip_stack_.clear();
    char enclosing = 0;
    for (;;) {
        const int c = peek();
        char frame = 0;
        switch (c) {
            case end_of_input: return fail_after_peek(Syntax::eof_while_parsing_value);
            case 'n':
            case 't':
            case 'f': {
                ++pos_;
                const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
                if (auto status = parse_ident(rest); !status) return status;
                break;
            }
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                if (auto status = skip_number(); !status) return status;
                break;
            case '"':
                ++pos_;
                if (auto status = skip_string_body(); !status) return status;
                break;
            case '[':
            case '{':
                // At the outermost bracket enclosing is still 0, and nothing is pushed; an empty
                // stack at a closing bracket therefore means the whole value is done.
                if (enclosing != 0) skip_stack_ += enclosing;
                enclosing = 0;
                ++pos_;
                frame = static_cast<char>(c);
                break;
            default: return fail_after_peek(Syntax::expected_value);
        }

        // Stays false just after an opening bracket, where a first item or the closing bracket may
        // follow but no comma.
        bool accept_comma = false;
        if (frame == 0) {
            if (enclosing != 0) {
                frame = enclosing;
                enclosing = 0;
            } else if (!skip_stack_.empty()) {
                frame = skip_stack_.back();
                skip_stack_.pop_back();
            } else {
                return {};  // a scalar at the top
            }
            accept_comma = true;
        }

        // After a value (or an opening bracket): a comma, or closing brackets.
        for (;;) {
            const int next = peek();
            if (next == ',' && accept_comma) {
                ++pos_;
                break;
            }
            // The bracket must match its opener, so in [1} the brace falls through to the error
            // for a list.
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                ++pos_;
                if (skip_stack_.empty()) return {};
                frame = skip_stack_.back();
                skip_stack_.pop_back();
                // The container just closed is itself a finished value in the outer one, so a
                // comma may follow it. The loop goes on to take several closing brackets in a row.
                accept_comma = true;
                continue;
            }
            if (next == end_of_input)
                return fail_after_peek(frame == '[' ? Syntax::eof_while_parsing_list
                                                    : Syntax::eof_while_parsing_object);
            if (accept_comma)
                return fail_after_peek(frame == '[' ? Syntax::expected_list_comma_or_end
                                                    : Syntax::expected_object_comma_or_end);
            // Only reached right after an opening bracket, with the first item still unread. A
            // comma there, as in "[,", is refused as a missing value on the next round.
            break;
        }

        // In an object the key and its colon are consumed here, so the outer loop always resumes
        // at a value.
        if (frame == '{') {
            const int quote = peek();
            if (quote == end_of_input) return fail_after_peek(Syntax::eof_while_parsing_object);
            if (quote != '"') return fail_after_peek(Syntax::key_must_be_a_string);
            ++pos_;
            if (auto status = skip_string_body(); !status) return status;
            if (auto status = parse_colon(); !status) return status;
        }
        enclosing = frame;
    }
}

// ---- Containers

Status Reader::next_member(bool& first, bool& more) {
    // On success with more set, pos_ is still at the key's opening quote, where parse_string and
    // parse_string_view expect it.
    if (auto status =
            next_item('}', Syntax::eof_while_parsing_object, Syntax::expected_object_comma_or_end, first, more);
        !status || !more)
        return status;
    if (peek() != '"') return fail_after_peek(Syntax::key_must_be_a_string);
    return {};
}

Status Reader::parse_colon() {
    const int c = peek();
    if (c == ':') {
        ++pos_;
        return {};
    }
    return fail_after_peek(c == end_of_input ? Syntax::eof_while_parsing_object : Syntax::expected_colon);
}

Status Reader::next_element(bool& first, bool& more) {
    return next_item(']', Syntax::eof_while_parsing_list, Syntax::expected_list_comma_or_end, first, more);
}

// The caller sets first to true before the first call and keeps passing the same variable. For [1]
// the first call clears first and sets more, and the second consumes the bracket and clears more.
// On failure more is not set, so the status must be checked before it.
Status Reader::next_item(char close, Syntax eof_in_container, Syntax expected_comma_or_end, bool& first, bool& more) {
    int c = peek();
    // Tested before first, so that one check serves both an empty container and the end of a
    // filled one.
    if (c == close) {
        ++pos_;
        more = false;
        return {};
    }
    if (first) {
        first = false;
        if (c == end_of_input) return fail_after_peek(eof_in_container);
    } else if (c == ',') {
        ++pos_;
        c = peek();
        // A comma promises another item. Here the error is trailing_comma, while skip_value
        // reports the same input as a missing value or key.
        if (c == close) return fail_after_peek(Syntax::trailing_comma);
        if (c == end_of_input) return fail_after_peek(Syntax::eof_while_parsing_value);
    } else {
        return fail_after_peek(c == end_of_input ? eof_in_container : expected_comma_or_end);
    }
    more = true;
    return {};
}

// For use after the last expected element has been read. With two elements expected, [1,2,3] fails
// at the 3 with trailing_characters, and [1,2,] with trailing_comma.
Status Reader::end_of_tuple() {
    int c = peek();
    if (c == ']') {
        ++pos_;
        return {};
    }
    if (c == end_of_input) return fail_after_peek(Syntax::eof_while_parsing_list);
    if (c == ',') {
        ++pos_;
        if (peek() == ']') return fail_after_peek(Syntax::trailing_comma);
    }
    return fail_after_peek(Syntax::trailing_characters);
}

Status Reader::end_of_document() {
    // Without this check, text after a complete value would go unnoticed.
    if (peek() != end_of_input) return fail_after_peek(Syntax::trailing_characters);
    return {};
}

// ---- What was found

JsonError Reader::invalid_type(std::string expected) {
    // Reads the offending value to describe it. If that value is itself malformed, its own syntax
    // error is returned in place of the type mismatch.
    Found found;
    switch (const int c = peek()) {
        case 'n':
        case 't':
        case 'f': {
            ++pos_;
            const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
            if (auto status = parse_ident(rest); !status) return std::move(status.error());
            if (c == 'n') {
                found = found::Null{};
            } else {
                found = found::Boolean{c == 't'};
            }
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number number;
            if (auto status = parse_number(number); !status) return std::move(status.error());
            // Number's three alternatives map one to one to the found types, so the message keeps
            // the distinction parse_number made: 5 is an integer, 5.0 a floating point value.
            found = std::visit(
                [](auto value) -> Found {
                    using T = decltype(value);
                    if constexpr (std::is_same_v<T, std::uint64_t>)
                        return found::Unsigned{value};
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return found::Signed{value};
                    else
                        return found::Float{value};
                },
                number);
            break;
        }
        case '"': {
            std::string_view text;
            if (auto status = parse_string_view(text); !status) return std::move(status.error());
            // The error needs its own copy, since the view may point into scratch_, which a later
            // string overwrites.
            found = found::String{std::string(text)};
            break;
        }
        // Containers are named by their opening bracket alone; their content is neither read nor
        // checked.
        case '[': found = found::Sequence{}; break;
        case '{': found = found::Map{}; break;
        default: return error_after_peek(Syntax::expected_value);
    }
    return error_here(json_error::InvalidType{std::move(found), std::move(expected)});
}

}  // namespace quorvel::json
