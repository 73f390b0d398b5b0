#include "text.hpp"

namespace quorvel::compiler::text {

namespace {

// What a first byte announces: the number of continuation bytes (-1 for a
// byte that cannot begin a sequence) and the range allowed for the first of
// them, which excludes overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
    int continuation;
    std::uint8_t low;
    std::uint8_t high;
};

constexpr Lead lead_of(std::uint8_t b) {
    if (b < 0x80) return {0, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

std::uint8_t byte_at(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence that begins at i, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    std::uint8_t b = byte_at(text, i);
    int continuation = lead_of(b).continuation;
    if (continuation <= 0) return {b, 1};
    char32_t c = b & (0x3F >> continuation);
    for (int k = 1; k <= continuation; ++k) c = (c << 6) | (byte_at(text, i + k) & 0x3F);
    return {c, static_cast<std::size_t>(continuation) + 1};
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

void Utf8Validator::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!valid_) return;
        auto b = static_cast<std::uint8_t>(c);
        if (pending_ == 0) {
            Lead lead = lead_of(b);
            if (lead.continuation < 0) valid_ = false;
            pending_ = lead.continuation > 0 ? lead.continuation : 0;
            low_ = lead.low;
            high_ = lead.high;
        } else {
            if (b < low_ || b > high_) valid_ = false;
            --pending_;
            low_ = 0x80;
            high_ = 0xBF;
        }
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = decode_at(text, begin);
        if (!is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (byte_at(text, start) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start).first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace quorvel::compiler::text
