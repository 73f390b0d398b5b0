#pragma once
// Every GTK and WebKit call happens on the main thread. Work from other
// threads (answers of jobs, events) is posted to the main loop.

#include <functional>

namespace quorvel::shell {

// Runs task on the main loop: at once when called on the thread that runs the
// loop, else as soon as the loop gets to it.
void post_to_main(std::function<void()> task);

}  // namespace quorvel::shell
