/*
 * Zeroes memory through libsodium, so the compiler cannot drop the write.
 */
#include "quorvel/base/secret.hpp"

#include <sodium.h>

namespace quorvel::base {

void secure_wipe(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

}  // namespace quorvel::base
