/*
 * Puts text in double quotes, escaping quotes, backslashes and ASCII control characters in one
 * pass over its bytes, so a quote inside the text cannot look like its end.
 */
#include "quorvel/base/quoted.hpp"

#include <fmt/format.h>

namespace quorvel::base {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    // U+0080 to U+009F, the second set of control characters
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
                } else {
                    // Bytes from 0x80 up are kept too, so é (C3 A9) stays readable.
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace quorvel::base
