#include "quorvel/base/run_memory.hpp"

#include <algorithm>

#include "huge_pages.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ASAN 1
#endif
#endif
#ifdef QUORVEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quorvel::base {

namespace {

using detail::kHugePageSize;
using detail::kPageSize;

// A run's first region, then each one twice the last, up to the largest:
// few regions for a large run, little mapped for a small one.
constexpr std::size_t kFirstRegion = std::size_t{4} << 20;
constexpr std::size_t kLargestRegion = std::size_t{64} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) & ~(to - 1); }

// Under AddressSanitizer the free ranges are poisoned, so that a block used
// after it is freed is reported as it would be from the allocator.
void poison(const std::uint8_t* at, std::size_t n) {
#ifdef QUORVEL_ASAN
    ASAN_POISON_MEMORY_REGION(at, n);
#else
    (void)at;
    (void)n;
#endif
}

void unpoison(const std::uint8_t* at, std::size_t n) {
#ifdef QUORVEL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(at, n);
#else
    (void)at;
    (void)n;
#endif
}

bool from_regions(std::size_t bytes, std::size_t alignment) {
    return bytes >= RunMemory::kRegionBlocksFrom && alignment <= kPageSize;
}

}  // namespace

RunMemory::~RunMemory() {
    for (const Range& region : regions_) {
        unpoison(region.at, region.size);
        detail::unmap_huge_aligned(region.at, region.size);
    }
}

std::size_t RunMemory::mapped_bytes() const {
    std::lock_guard lock(mutex_);
    return mapped_;
}

std::size_t RunMemory::used_bytes() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void* RunMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (!from_regions(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    const std::size_t n = round_up(bytes, kPageSize);
    std::uint8_t* at = nullptr;
    {
        std::lock_guard lock(mutex_);
        at = take(n);
        used_ += n;
    }
    // The rounding past the block stays poisoned.
    unpoison(at, bytes);
    return at;
}

void RunMemory::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    if (!from_regions(bytes, alignment)) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    const std::size_t n = round_up(bytes, kPageSize);
    std::lock_guard lock(mutex_);
    used_ -= n;
    give_back(static_cast<std::uint8_t*>(p), n);
}

std::uint8_t* RunMemory::take(std::size_t n) {
    // The first free range that holds it, lowest address first: the pages
    // touched before are used again before any others.
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->size < n) continue;
        std::uint8_t* at = it->at;
        if (it->size == n) {
            free_.erase(it);
        } else {
            it->at += n;
            it->size -= n;
        }
        return at;
    }
    const std::size_t length = std::max(round_up(n, kHugePageSize), std::max(next_region_, kFirstRegion));
    next_region_ = std::min(2 * length, kLargestRegion);
    std::uint8_t* region = detail::map_huge_aligned(length);
    regions_.push_back({region, length});
    mapped_ += length;
    poison(region, length);
    if (length > n) give_back(region + n, length - n);
    return region;
}

void RunMemory::give_back(std::uint8_t* at, std::size_t n) {
    poison(at, n);
    auto next = std::lower_bound(free_.begin(), free_.end(), at,
                                 [](const Range& r, const std::uint8_t* a) { return r.at < a; });
    const bool joins_next = next != free_.end() && at + n == next->at;
    if (next != free_.begin()) {
        auto before = std::prev(next);
        if (before->at + before->size == at) {
            before->size += n;
            if (joins_next) {
                before->size += next->size;
                free_.erase(next);
            }
            return;
        }
    }
    if (joins_next) {
        next->at = at;
        next->size += n;
        return;
    }
    free_.insert(next, {at, n});
}

}  // namespace quorvel::base
