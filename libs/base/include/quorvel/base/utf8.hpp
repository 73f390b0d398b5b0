#pragma once
// UTF-8 well-formedness (RFC 3629): what every stored text of the system must be.

#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"

namespace quorvel::base {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(ByteView bytes);

inline bool is_valid_utf8(std::string_view text) { return is_valid_utf8(as_bytes(text)); }

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one
// U+FFFD: the text form of a file name, a path or a program's output that is
// not valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvel::base
