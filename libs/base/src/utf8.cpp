#include "quorvel/base/utf8.hpp"

namespace quorvel::base {

bool is_valid_utf8(ByteView bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (p != end) {
        // Most stored texts are ASCII: step over eight such bytes at once.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            p += 8;
        }
        if (p == end) break;
        std::uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // The second byte's range depends on the lead byte; that is what
        // excludes overlong forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

}  // namespace quorvel::base

namespace quorvel::base {

namespace {

// The range of a sequence's second byte depends on its lead byte; that is
// what excludes overlong forms, surrogates and code points above U+10FFFF.
// A length of 0: the byte cannot start a sequence.
struct Lead {
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

Lead lead_of(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, static_cast<std::uint8_t>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<std::uint8_t>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, static_cast<std::uint8_t>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<std::uint8_t>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        const Lead shape = lead_of(lead);
        std::size_t j = i + 1;
        bool complete = shape.length != 0;
        for (std::size_t k = 1; complete && k < shape.length; ++k) {
            const std::uint8_t low = k == 1 ? shape.low : 0x80, high = k == 1 ? shape.high : 0xBF;
            const auto next = j < bytes.size() ? static_cast<std::uint8_t>(bytes[j]) : 0;
            if (j >= bytes.size() || next < low || next > high) {
                complete = false;
            } else {
                ++j;
            }
        }
        // An incomplete sequence is one error up to the byte that broke it;
        // that byte starts afresh.
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    return out;
}

}  // namespace quorvel::base
