/*
 * Maps one huge page more than needed, then trims both ends so that the rest starts on a 2 MiB
 * boundary.
 */
#include "huge_pages.hpp"

#include <sys/mman.h>

#include <new>

namespace quorvel::base::detail {

std::uint8_t* map_huge_aligned(std::size_t n) {
    const std::size_t length = (n + kPageSize - 1) & ~(kPageSize - 1);
    void* raw = ::mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // With start at 3 MiB and a length of 2 MiB, aligned is 4 MiB, and 1 MiB is cut from each end.
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~std::uintptr_t{kHugePageSize - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const std::size_t tail = start + length + kHugePageSize - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* mapped = reinterpret_cast<std::uint8_t*>(aligned);
    (void)::madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}

// munmap rounds n up to whole pages itself.
void unmap_huge_aligned(std::uint8_t* at, std::size_t n) { ::munmap(at, n); }

}  // namespace quorvel::base::detail
