#pragma once
// The process's limit on open file descriptors. Its soft limit is often far
// below its hard one (1,024 against 4,096 or more on a desktop), for the
// sake of old programs that pass descriptors to select(); the launcher
// never does. Each of its parts bounds the descriptors it holds, but they
// share one table with the window's and whatever else the program opens.

namespace quorvel::base {

// Raises the soft limit to the hard limit; false when the system refused
// (the limit then stays as it was). Called once, at start; the processes
// started later inherit it.
bool raise_descriptor_limit();

}  // namespace quorvel::base
