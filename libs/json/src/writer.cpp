/*
 * Builds JSON text by appending to one string as values arrive. A stack holds one letter for each
 * open container, lower case while it is empty and upper case once it has content, and from that
 * letter the code decides on commas and line breaks. A flag set after a key lets the next value
 * follow it directly. Callers must therefore write a key before each value in an object and close
 * containers in reverse order of opening.
 */
#include "quorvel/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "quorvel/json/number_text.hpp"

namespace quorvel::json {

namespace {

// For each byte: 0 when written as it is, else the letter of its short escape
// or 'u' for \u00XX.
constexpr std::array<char, 256> escape_table = [] {
    std::array<char, 256> table{};
    // This loop has to run first, so that the short escapes below replace some of its entries.
    // Bytes from 0x7F up stay 0 and are copied unchanged.
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

}  // namespace

void Writer::new_line() {
    out_ += '\n';
    for (std::size_t level = 0; level < open_.size(); ++level) out_ += indent_;
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;  // the document's value
    // For [1,2] the letter is 'a' at the first value, so no comma is written, and 'A' at the
    // second, so one is.
    char& state = open_.back();
    if (state == 'A') out_ += ',';
    state = 'A';
    if (pretty_) new_line();
}

void Writer::key(std::string_view key) {
    // Needs an open object, as the top of the stack is read without a check.
    char& state = open_.back();
    if (state == 'O') out_ += ',';
    state = 'O';
    if (pretty_) new_line();
    append_escaped(key);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::open(char bracket) {
    // Must come before the push, because the comma depends on the state of the parent container.
    before_value();
    out_ += bracket;
    open_ += bracket == '{' ? 'o' : 'a';
}

void Writer::close(char bracket) {
    const bool had_members = open_.back() == 'O' || open_.back() == 'A';
    // Popping before the line break puts the bracket at the parent's indentation. An empty
    // container gets no break and stays [] or {}.
    open_.pop_back();
    if (pretty_ && had_members) new_line();
    out_ += bracket;
}

void Writer::string(std::string_view text) {
    before_value();
    append_escaped(text);
}

void Writer::append_escaped(std::string_view text) {
    out_ += '"';
    // Start of the bytes not yet copied. For a, newline, b the loop copies a, writes \n and sets
    // run to 2; the append after the loop adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters where char is signed, as a byte such as 0xC3 would give a negative
        // index.
        const char escape = escape_table[static_cast<unsigned char>(text[i])];
        if (escape == 0) continue;
        out_.append(text, run, i - run);
        run = i + 1;
        out_ += '\\';
        if (escape == 'u') {
            constexpr char hex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(text[i]);
            out_ += "u00";
            out_ += hex[byte >> 4];
            out_ += hex[byte & 0xF];
        } else {
            out_ += escape;
        }
    }
    out_.append(text, run);
    out_ += '"';
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    // The longest output has 20 characters, so to_chars cannot run out of room and its error code
    // is not checked.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void Writer::floating(double value) {
    before_value();
    // JSON has no notation for infinity or NaN.
    if (std::isfinite(value)) {
        append_double(out_, value);
    } else {
        out_ += "null";
    }
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

}  // namespace quorvel::json
