#include "quorvel/base/allocator.hpp"

#include <malloc.h>

#include <mutex>

namespace quorvel::base {

namespace {

#ifdef __GLIBC__
constexpr int kPromptFrom = 1 << 20;
// glibc's own default: free memory above the heap's top beyond this goes back.
constexpr int kPromptTrim = 128 << 10;
// The largest threshold glibc takes on a 64-bit system.
constexpr int kKeptFrom = 32 << 20;
constexpr int kKeptTrim = 1 << 30;
#endif

std::mutex kept_mutex;
int kept_scopes = 0;

}  // namespace

void release_large_blocks_promptly() {
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, kPromptFrom);
#endif
}

FreedMemoryKept::FreedMemoryKept() {
    std::lock_guard lock(kept_mutex);
    if (kept_scopes++ != 0) return;
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, kKeptFrom);
    (void)::mallopt(M_TRIM_THRESHOLD, kKeptTrim);
#endif
}

FreedMemoryKept::~FreedMemoryKept() {
    std::lock_guard lock(kept_mutex);
    if (--kept_scopes != 0) return;
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, kPromptFrom);
    (void)::mallopt(M_TRIM_THRESHOLD, kPromptTrim);
    (void)::malloc_trim(0);
#endif
}

}  // namespace quorvel::base
