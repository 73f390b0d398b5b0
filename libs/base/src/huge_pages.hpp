#pragma once
// Anonymous memory mapped on a huge page's boundary and offered to
// transparent huge pages, for the storage that Buffer and RunMemory map
// themselves.
//
// A fresh mapping costs a page fault for every 4 KiB touched, and in a
// virtual machine a fault costs microseconds (a 4 MiB chunk buffer about
// 10 ms, over 20 ms with eight threads faulting at once): more than
// decoding the chunk. In 2 MiB pages it faults in about 0.2 ms. Only whole
// huge pages inside the mapping are ever made huge, so the tail beyond the
// last one costs no more memory than in 4 KiB pages; where the system keeps
// huge pages off, the advice is ignored.

#include <cstddef>
#include <cstdint>

namespace quorvel::base::detail {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// n bytes (rounded up to whole pages) starting on a huge page boundary;
// throws std::bad_alloc when the system refuses.
std::uint8_t* map_huge_aligned(std::size_t n);
// Gives back a mapping of map_huge_aligned(n).
void unmap_huge_aligned(std::uint8_t* at, std::size_t n);

}  // namespace quorvel::base::detail
