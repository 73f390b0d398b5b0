#pragma once
// A text as the system's messages quote it.

#include <string>
#include <string_view>

namespace quorvel::base {

// The text in double quotes with quotes, backslashes and control characters
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) escaped: "\n", "\r", "\t",
// "\0", else "\u{hex}"; everything else as it is.
std::string quoted(std::string_view text);

}  // namespace quorvel::base
