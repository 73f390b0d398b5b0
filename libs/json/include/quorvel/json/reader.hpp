#pragma once
// Reader: a strict pull reader over JSON text, a single pass with one byte of
// look-ahead. It holds the input, the offset and the depth budget; the record
// readers (schema.hpp) drive it token by token. Every error carries its exact
// position:
// - a byte that cannot be accepted: just after that byte (the end of the input
//   when the input ended);
// - a value of the wrong kind: just after that value, or before the bracket
//   when it is an array or an object;
// - errors of a whole record: where the reader stands after the record's
//   closing bracket, or after a repeated key and the white space behind it.
//
// Text and bytes are read alike: a string that is read (a key, a known
// field's value) must be UTF-8 once its escapes are resolved; the bytes of a
// skipped value are not checked.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/base/bytes.hpp"
#include "quorvel/json/error.hpp"

namespace quorvel::json {

using Status = std::expected<void, JsonError>;

// A whole-document read starts with this budget: at most 127 arrays and
// objects may be open at once.
inline constexpr std::uint32_t document_depth_budget = 128;

inline constexpr int end_of_input = -1;

// A number as read: a whole number that fits in 64 bits (unsigned when
// positive, signed when negative), else a double. Minus zero is a double.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

class Reader {
public:
    explicit Reader(std::string_view text, std::uint32_t depth_budget = document_depth_budget)
        : data_(text.data()), size_(text.size()), depth_budget_(depth_budget) {}
    explicit Reader(base::ByteView bytes, std::uint32_t depth_budget = document_depth_budget)
        : Reader(base::as_text(bytes), depth_budget) {}

    explicit Reader(const char* text, std::uint32_t depth_budget = document_depth_budget)
        : Reader(std::string_view(text), depth_budget) {}
    // The reader keeps a view of its input: a temporary string would not outlive it.
    explicit Reader(std::string&&, std::uint32_t = document_depth_budget) = delete;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::size_t offset() const { return pos_; }
    std::string_view input() const { return {data_, size_}; }

    // Skips white space (space, tab, line feed, carriage return) and returns
    // the next byte without taking it, or end_of_input.
    int peek() {
        while (pos_ < size_) {
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
            ++pos_;
        }
        return end_of_input;
    }
    // Takes the byte that peek() returned.
    void advance() { ++pos_; }

    // An error positioned at the offset, or just after the byte at the offset
    // (at the end of the input: the end).
    JsonError error_here(JsonError::Detail detail) const { return error_at(pos_, std::move(detail)); }
    JsonError error_after_peek(JsonError::Detail detail) const {
        return error_at(pos_ < size_ ? pos_ + 1 : size_, std::move(detail));
    }
    std::unexpected<JsonError> fail_here(JsonError::Detail detail) const {
        return std::unexpected(error_here(std::move(detail)));
    }
    std::unexpected<JsonError> fail_after_peek(JsonError::Detail detail) const {
        return std::unexpected(error_after_peek(std::move(detail)));
    }

    // Standing at '[' or '{': spends one unit of the depth budget and takes
    // the bracket. leave() gives the unit back once the bracket has closed.
    Status enter();
    void leave() { ++depth_budget_; }

    // The tokens; each starts where peek() stopped.
    // At '"': the string with its escapes resolved.
    Status parse_string(std::string& out);
    // At '"': the same as a view into the input, or into the reader's scratch
    // space when it held escapes; valid until the next string is read.
    Status parse_string_view(std::string_view& out);
    // At '-' or a digit.
    Status parse_number(Number& out);
    // After the first letter of null, true or false: the rest of the word.
    Status parse_ident(std::string_view rest);
    // Any well-formed value of any depth. Spends no depth budget (the open
    // brackets are kept on a stack of its own) and checks no UTF-8.
    Status skip_value();

    // Inside an object, before a member or the closing brace. With more set,
    // the reader stands at the '"' of the next key; otherwise it has taken '}'.
    Status next_member(bool& first, bool& more);
    // After a key: white space and the colon.
    Status parse_colon();
    // Inside an array, before an element or the closing bracket. With more
    // set, the reader stands at the next element; otherwise it has taken ']'.
    Status next_element(bool& first, bool& more);
    // After the last value of an array of fixed length: its closing bracket.
    Status end_of_tuple();
    // After the whole value: nothing but white space may follow.
    Status end_of_document();

    // The invalid-type error for the value the reader stands at, naming what
    // was found; reads scalars to do so. When the value itself is malformed,
    // its own error instead.
    JsonError invalid_type(std::string expected);

private:
    JsonError error_at(std::size_t offset, JsonError::Detail detail) const;
    Status parse_escape(std::string& out);
    Status parse_hex4(std::uint16_t& out);
    Status skip_string_body();
    Status skip_number();
    // The step both containers share: past `close` (more false) or past the
    // comma before the next item (more true).
    Status next_item(char close, Syntax eof_in_container, Syntax expected_comma_or_end, bool& first, bool& more);

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint32_t depth_budget_;
    std::string scratch_;     // strings with escapes
    std::string skip_stack_;  // brackets open while skipping a value
};

}  // namespace quorvel::json
