#pragma once
// The one rule that turns a game or release id into a single path component.

#include <string>
#include <string_view>

namespace quorvel::compiler {

// Each character (a Unicode scalar value, or an ill-formed UTF-8 sequence)
// that is not an ASCII letter, digit or '-' becomes one '_': "Summer Story
// 1.2" gives "Summer_Story_1_2", "café" "caf_", "../x" "___x". The result
// can never be "." or "..", nor hold a separator. The runtime root uses the
// same rule for its folders.
std::string path_safe_id(std::string_view id);

}  // namespace quorvel::compiler
