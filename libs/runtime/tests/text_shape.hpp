#pragma once
// Matching texts against a shape, where names are partly random: in the
// shape, '#' stands for one lower-case hexadecimal digit, '%' for one decimal
// digit and '*' for any run of characters; everything else for itself.

#include <string_view>

namespace quorvel::testing {

inline bool has_shape(std::string_view text, std::string_view shape) {
    if (shape.empty()) return text.empty();
    if (shape.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (has_shape(text.substr(skip), shape.substr(1))) return true;
        return false;
    }
    if (text.empty()) return false;
    const char c = text.front();
    const bool fits = shape.front() == '#'   ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                      : shape.front() == '%' ? (c >= '0' && c <= '9')
                                             : c == shape.front();
    return fits && has_shape(text.substr(1), shape.substr(1));
}

}  // namespace quorvel::testing
