#pragma once
// Text helpers of the packager: ASCII case folding, UTF-8 checked in pieces
// and Unicode white-space trimming (whole-text UTF-8 checks and lossy
// conversion are base's).

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::compiler::text {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy with A to Z turned into a to z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Checks UTF-8 fed in pieces of any size, a sequence split across pieces
// included.
class Utf8Validator {
public:
    void feed(std::string_view bytes);
    // True when every piece fed so far forms valid UTF-8 with no sequence
    // left open.
    bool finish() const { return valid_ && pending_ == 0; }

private:
    bool valid_ = true;
    int pending_ = 0;  // continuation bytes still expected
    std::uint8_t low_ = 0x80;
    std::uint8_t high_ = 0xBF;
};

// The text without leading and trailing Unicode White_Space characters.
// The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace quorvel::compiler::text
