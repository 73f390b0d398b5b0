/*
 * Fills a buffer from the kernel's random source; failure throws, so a normal return means every
 * byte was filled.
 */
#include "quorvel/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "quorvel/base/fatal.hpp"

namespace quorvel::base {

void fatal(const std::string& message) { throw FatalError(message); }

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved before the message is built, which may change errno.
            int code = errno;
            fatal("random source failed: " + std::system_category().message(code) + " (os error " +
                  std::to_string(code) + ")");
        }
        // One call may give fewer bytes than asked for.
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace quorvel::base
