#include "safe_id.hpp"

#include "text.hpp"

namespace quorvel::compiler {

namespace {

bool kept(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string path_safe_id(std::string_view id) {
    // As well-formed text, every non-ASCII character is one lead byte and its
    // continuation bytes, and every ill-formed sequence one U+FFFD.
    const std::string text = text::lossy_utf8(id);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_continuation(c)) continue;
        out.push_back(kept(c) ? c : '_');
    }
    return out;
}

}  // namespace quorvel::compiler
