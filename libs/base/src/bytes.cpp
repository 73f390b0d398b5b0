/*
 * Gives Buffer its storage and takes it back. A memory resource, when set, supplies the blocks;
 * otherwise the size alone picks malloc, a plain mapping or a huge-page mapping. No block records
 * where it came from, so freeing repeats the choice from the capacity, which must stay exactly the
 * size that was asked for.
 */
#include "quorvel/base/bytes.hpp"

#include "huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorvel::base {

namespace {

constexpr std::size_t kMappedFrom = std::size_t{256} << 10;

std::uint8_t* allocate(std::pmr::memory_resource* memory, std::size_t n) {
    if (memory != nullptr) return static_cast<std::uint8_t*>(memory->allocate(n));
    if (n >= detail::kHugePageSize) return detail::map_huge_aligned(n);
    if (n >= kMappedFrom) {
        void* mapped = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        return static_cast<std::uint8_t*>(mapped);
    }
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

// The order of tests and the thresholds must match allocate, or a block would go back to a source
// it did not come from.
void deallocate(std::pmr::memory_resource* memory, std::uint8_t* p, std::size_t n) {
    if (p == nullptr) return;
    if (memory != nullptr) {
        memory->deallocate(p, n);
    } else if (n >= detail::kHugePageSize) {
        detail::unmap_huge_aligned(p, n);
    } else if (n >= kMappedFrom) {
        ::munmap(p, n);
    } else {
        std::free(p);
    }
}

}  // namespace

void Buffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    // Only the bytes used are ever touched, so room beyond them costs no memory.
    if (capacity_ != 0) n = std::max(n, capacity_ + capacity_ / 2);
    // Allocated before anything changes, so a throw leaves the buffer intact. With capacity 1000,
    // a request for 1001 allocates 1500.
    std::uint8_t* grown = allocate(memory_, n);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    deallocate(memory_, data_, capacity_);
    data_ = grown;
    capacity_ = n;
}

void Buffer::release() {
    deallocate(memory_, data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace quorvel::base
