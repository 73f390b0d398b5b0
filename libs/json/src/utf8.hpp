/*
 * Checks byte runs for well-formed UTF-8 and encodes single code points as UTF-8. The check walks
 * sequence by sequence: the lead byte fixes the length and, for some leads, a narrower range for
 * the second byte. The encoder picks the length from the size of the code point and rejects
 * nothing.
 */
#pragma once
// UTF-8 validation and encoding for the reader's strings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::json::detail {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
inline bool valid_utf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The bound is tested before the byte is read, so a sequence cut off at the end fails
        // without reading past n.
        auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final
        // rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 1 >= n) return false;
            const unsigned char c1 = p[i + 1];
            // E0 9F BF would decode to U+07FF, which fits in two bytes.
            if (c == 0xE0 && c1 < 0xA0) return false;  // overlong
            if (c == 0xED && c1 > 0x9F) return false;  // surrogates
            if (!cont(1) || !cont(2)) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 1 >= n) return false;
            const unsigned char c1 = p[i + 1];
            if (c == 0xF0 && c1 < 0x90) return false;  // overlong
            if (c == 0xF4 && c1 > 0x8F) return false;  // above U+10FFFF
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Callers must pass a code point that is no surrogate and not above U+10FFFF. U+20AC takes the
// three-byte branch: E0|2, 80|02 and 80|2C give E2 82 AC.
inline void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace quorvel::json::detail
