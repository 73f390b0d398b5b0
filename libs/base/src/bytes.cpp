#include "quorvel/base/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorvel::base {

namespace {

constexpr std::size_t kMappedFrom = std::size_t{256} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// A fresh mapping costs a page fault for every 4 KiB touched, and in a
// virtual machine a fault costs microseconds (a 4 MiB chunk buffer about
// 10 ms, over 20 ms with eight threads faulting at once): more than
// decoding the chunk. Storage of a huge page and more is therefore placed
// at a huge page's boundary and offered to transparent huge pages, so that
// it faults in 2 MiB at a time (about 0.2 ms a chunk). Only whole huge pages
// inside the mapping are ever made huge, so the tail beyond the last one
// costs no more memory than before; where the system keeps huge pages off,
// the advice is ignored.
std::uint8_t* map_aligned(std::size_t n) {
    const std::size_t length = (n + kPage - 1) & ~(kPage - 1);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const std::size_t tail = start + length + kHugePage - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* mapped = reinterpret_cast<std::uint8_t*>(aligned);
    (void)::madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}

std::uint8_t* allocate(std::size_t n) {
    if (n >= kHugePage) return map_aligned(n);
    if (n >= kMappedFrom) {
        void* mapped = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        return static_cast<std::uint8_t*>(mapped);
    }
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

void deallocate(std::uint8_t* p, std::size_t n) {
    if (p == nullptr) return;
    if (n >= kMappedFrom) {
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
    std::uint8_t* grown = allocate(n);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = n;
}

void Buffer::release() {
    deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace quorvel::base
