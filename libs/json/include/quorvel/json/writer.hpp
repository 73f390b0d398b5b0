#pragma once
// Writer: JSON text into a caller's string, in one of two layouts.
//
// Pretty: every member and element on a line of its own, indented by the
// indent unit once per level; a key, a colon, one space and the value; a comma
// directly after every member or element but the last; a closing bracket on a
// line of its own at the indentation of the line that opened it; an empty
// array or object as [] or {}; no line feed after the last closing bracket.
// Compact: no white space at all.
//
// Strings are written byte for byte: the quote and the backslash escaped, the
// bytes 0x08, 0x09, 0x0A, 0x0C and 0x0D as \b \t \n \f \r, every other byte
// below 0x20 as \u00 and two lower-case hex digits, every other byte (0x7F and
// non-ASCII included) unchanged. Writing into memory cannot fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::json {

class Writer {
public:
    static Writer pretty(std::string& out, std::string_view indent = "  ") { return Writer(out, indent, true); }
    static Writer compact(std::string& out) { return Writer(out, {}, false); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A member's key; its value follows with one of the value calls.
    void key(std::string_view key);

    void string(std::string_view text);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    // Finite values in their shortest form ("1.0", "1e30"); not a number and
    // the infinities as null.
    void floating(double value);
    void boolean(bool value);
    void null();

private:
    Writer(std::string& out, std::string_view indent, bool pretty) : out_(out), indent_(indent), pretty_(pretty) {}

    void open(char bracket);
    void close(char bracket);
    // Before a value: inside an array, the separator and indentation of a
    // new element; after a key, nothing.
    void before_value();
    void new_line();
    void append_escaped(std::string_view text);

    std::string& out_;
    std::string indent_;
    bool pretty_;
    bool after_key_ = false;
    // One byte per open container: 'o' or 'a' when empty so far, 'O' or 'A'
    // once it holds a member or element.
    std::string open_;
};

}  // namespace quorvel::json
