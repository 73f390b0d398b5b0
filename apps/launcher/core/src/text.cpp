/*
 * Trims Unicode white space from both ends of UTF-8 text and lower-cases ASCII letters in place.
 * The trim takes one character at a time off the front, then off the back, where the front decoder
 * is run on the last one to three bytes. The result is a view into the caller's text, which must
 * outlive it.
 */
#include "text.hpp"

#include <array>
#include <cstdint>

namespace quorvel::launcher::text {

namespace {

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return false;
    }
}

// The white-space characters are all at most three bytes long in UTF-8; a
// candidate is decoded from its lead byte and its continuation bytes.
std::size_t leading_white_space(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    if (text.empty()) return 0;
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    if ((lead & 0xE0) == 0xC0 && text.size() >= 2 && (byte(1) & 0xC0) == 0x80) {
        char32_t c = static_cast<char32_t>((lead & 0x1F) << 6 | (byte(1) & 0x3F));
        // C2 A0 gives 0xA0 and counts; the overlong C0 A0 gives 0x20 and is refused by the lower
        // bound.
        return c >= 0x80 && is_white_space(c) ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0 && text.size() >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
        char32_t c = static_cast<char32_t>((lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
        return c >= 0x800 && is_white_space(c) ? 3 : 0;
    }
    return 0;
}

// The length of the white-space character that ends the text, or 0.
std::size_t trailing_white_space(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        // The character must fill the tail exactly: for E2 80 83 the tails 83 and 80 83 start with
        // continuation bytes and give 0, and the third gives 3.
        if (leading_white_space(tail) == length) return length;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

void to_ascii_lower(std::string& text) {
    // Bytes of multi-byte characters fall outside A to Z and stay as they are, whatever the
    // locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace quorvel::launcher::text
