/*
 * Makes glibc's malloc map large blocks separately; elsewhere does nothing.
 */
#include "quorvel/base/allocator.hpp"

#include <malloc.h>

namespace quorvel::base {

// A fixed 1 MiB threshold also stops glibc raising it after frees.
void release_large_blocks_promptly() {
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace quorvel::base
