#pragma once
// Small text helpers of the commands.

#include <string>
#include <string_view>

namespace quorvel::launcher::text {

// The text without the Unicode White_Space characters at either end. Bytes
// that are not well-formed UTF-8 are not white space and stop the trim.
std::string_view trim_white_space(std::string_view text);

void to_ascii_lower(std::string& text);

}  // namespace quorvel::launcher::text
