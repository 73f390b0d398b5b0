#include "quorvel/shell/desktop.hpp"

namespace quorvel::shell {

// The address reaches the browser as one argument, never through a shell, so
// blanks or an empty host cannot change what is run: the scheme is all that
// is checked.
bool is_web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace quorvel::shell
