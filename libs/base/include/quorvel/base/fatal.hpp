#pragma once
// A fatal condition: not an error value that a caller handles, but the end of
// the work in progress (like a crash), with a message that names its cause.
// Thrown only for conditions the system cannot continue from, such as a failing
// random source.

#include <stdexcept>
#include <string>

namespace quorvel::base {

class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal(const std::string& message);

}  // namespace quorvel::base
