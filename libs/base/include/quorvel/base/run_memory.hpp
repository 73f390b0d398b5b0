#pragma once
// Memory that one run of an operation keeps to itself while its phases make
// and free their records in turn: a compile's walk of the build folder, then
// the container's payload, its index, chunk table and manifest.
//
// The programs hand blocks of 1 MiB and more back to the system the moment
// they are freed (release_large_blocks_promptly), and the allocator gives
// back the free top of its heaps soon after, so a list freed by one phase
// and the list of the next phase were two sets of fresh pages, each page
// costing a fault and its zeroing: 11 to 19 microseconds a 4 KiB page on the
// virtual machine of the benchmarks, where the compile of 25,000 tiny files
// faulted about 17,000 of them. Blocks taken from a RunMemory come from
// regions that it maps itself, on huge page boundaries and offered to
// transparent huge pages (faulted 2 MiB at a time, well under a microsecond
// a 4 KiB page), and a block freed by one phase is kept for the blocks of the
// next; it all goes back to the system when the RunMemory ends. Nothing of
// the process's allocator settings changes, so the rest of the program (the
// window's threads among it) is left as it was.
//
// A std::pmr::memory_resource, safe to use from several threads at once, for
// the run's lists and buffers (std::pmr containers, base::Buffer). Blocks
// under 16 KiB are left to the allocator: small records are many, and what
// it does best. The containers made in it must end before it does.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace quorvel::base {

class RunMemory final : public std::pmr::memory_resource {
public:
    RunMemory() = default;
    ~RunMemory() override;
    RunMemory(const RunMemory&) = delete;
    RunMemory& operator=(const RunMemory&) = delete;

    // The bytes mapped so far, and of them those that live blocks hold
    // (each block rounded up to whole 4 KiB pages).
    std::size_t mapped_bytes() const;
    std::size_t used_bytes() const;

    // Blocks of this size and more come from the run's regions.
    static constexpr std::size_t kRegionBlocksFrom = std::size_t{16} << 10;

private:
    struct Range {
        std::uint8_t* at;
        std::size_t size;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    // With the mutex held: a free range of at least n bytes, or a new region.
    std::uint8_t* take(std::size_t n);
    void give_back(std::uint8_t* at, std::size_t n);

    mutable std::mutex mutex_;
    std::vector<Range> regions_;
    std::vector<Range> free_;  // by address, neighbours joined
    std::size_t mapped_ = 0;
    std::size_t used_ = 0;
    std::size_t next_region_ = 0;
};

}  // namespace quorvel::base
