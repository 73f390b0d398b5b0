/*
 * Tests RunMemory as a memory resource for pmr containers and for Buffer. Large enough blocks of
 * moderate alignment come from mapped regions and count in used_bytes(); the others do not count.
 * Freed space stays mapped for later requests, so several tests compare mapped_bytes() before and
 * after an allocation to see whether it was reused. Blocks go back with the size and alignment
 * they were taken with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <numeric>
#include <thread>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/run_memory.hpp"

using namespace quorvel::base;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// A phase's list of records, filled and checked, then freed.
std::size_t make_list(RunMemory& memory, std::size_t count, std::uint64_t seed) {
    // Growing without reserve() makes the vector take larger blocks and free smaller ones over and
    // over, which is the pattern under test.
    std::pmr::vector<std::uint64_t> list(&memory);
    for (std::size_t i = 0; i < count; ++i) list.push_back(seed + i);
    for (std::size_t i = 0; i < count; ++i)
        if (list[i] != seed + i) ADD_FAILURE() << "record " << i << " changed";
    // Read while the list is still alive, so its storage counts, including spare capacity: 500,000
    // records alone need 4,000,000 bytes, less than 4 MiB. The list is freed on return.
    return memory.used_bytes();
}

}  // namespace

TEST(RunMemory, PhasesReuseWhatTheOnesBeforeThemFreed) {
    RunMemory memory;
    // Lists grown one record at a time, as the phases of a run make them:
    // every later phase fits in what the first one mapped.
    EXPECT_GE(make_list(memory, 500'000, 1), 4 * MiB);
    EXPECT_EQ(memory.used_bytes(), 0u);
    const std::size_t mapped = memory.mapped_bytes();
    EXPECT_GT(mapped, 0u);
    for (std::uint64_t phase = 2; phase < 6; ++phase) {
        // Counts fall from 498,000 to 495,000, below the first phase's. The shifted seed gives
        // each phase its own values, so records left from an earlier one would be noticed.
        make_list(memory, 500'000 - phase * 1000, phase << 32);
        EXPECT_EQ(memory.mapped_bytes(), mapped) << "phase " << phase;
    }
    EXPECT_EQ(memory.used_bytes(), 0u);
}

TEST(RunMemory, FreedNeighboursJoinIntoOneBlock) {
    RunMemory memory;
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(memory.allocate(64 * KiB));
    const std::size_t mapped = memory.mapped_bytes();
    // Freed out of order; the three together hold a block of their joint size.
    memory.deallocate(blocks[2], 64 * KiB);
    memory.deallocate(blocks[0], 64 * KiB);
    // The middle block goes last, so it has to join with a free neighbour on both sides.
    memory.deallocate(blocks[1], 64 * KiB);
    void* joined = memory.allocate(192 * KiB);
    EXPECT_EQ(joined, blocks[0]);
    EXPECT_EQ(memory.mapped_bytes(), mapped);
    memory.deallocate(joined, 192 * KiB);
}

TEST(RunMemory, SmallAndOveralignedBlocksAreTheAllocators) {
    struct Case {
        std::size_t bytes, alignment;
        bool from_regions;
    };
    // The cases stand on either side of both bounds: one byte below kRegionBlocksFrom and exactly
    // at it, then alignment 4096 against 8192 for the same size.
    const Case cases[] = {
        {1, 1, false},
        {RunMemory::kRegionBlocksFrom - 1, 16, false},
        {RunMemory::kRegionBlocksFrom, 16, true},
        {3 * MiB + 5, 64, true},
        {64 * KiB, 4096, true},
        {64 * KiB, 8192, false},
    };
    for (const Case& c : cases) {
        // A new memory for each case lets used_bytes() tell where this one block came from.
        RunMemory memory;
        void* p = memory.allocate(c.bytes, c.alignment);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << c.bytes;
        EXPECT_EQ(memory.used_bytes() != 0, c.from_regions) << c.bytes << " aligned to " << c.alignment;
        std::memset(p, 0xA5, c.bytes);
        memory.deallocate(p, c.bytes, c.alignment);
        EXPECT_EQ(memory.used_bytes(), 0u);
    }
}

TEST(RunMemory, BlockLargerThanAnyRegionGetsOneOfItsOwn) {
    RunMemory memory;
    void* small = memory.allocate(32 * KiB);
    void* large = memory.allocate(100 * MiB);
    std::memset(large, 1, 100 * MiB);
    EXPECT_GE(memory.mapped_bytes(), 100 * MiB);
    memory.deallocate(large, 100 * MiB);
    memory.deallocate(small, 32 * KiB);
    // Taken after both blocks are freed, so an unchanged figure means the 60 MiB fitted into space
    // already mapped.
    const std::size_t mapped = memory.mapped_bytes();
    // Freed, it serves the blocks after it.
    void* again = memory.allocate(60 * MiB);
    EXPECT_EQ(memory.mapped_bytes(), mapped);
    memory.deallocate(again, 60 * MiB);
}

TEST(RunMemory, ThreadsTakeAndFreeBlocksAtOnce) {
    RunMemory memory;
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 8; ++t) {
        threads.emplace_back([&memory, t] {
            for (std::uint64_t round = 0; round < 20; ++round) {
                std::pmr::vector<std::uint64_t> list(&memory);
                // Between 4096 and 64,095 records, varying by thread and round: thread 1 in round
                // 0 gets 4096 + 7919 = 12,015.
                const std::size_t count = 4096 + (t * 7919 + round * 104729) % 60000;
                // Thread, round and index occupy separate bits, as the index stays below 2^20, so
                // a wrong record tells whose write it was.
                for (std::size_t i = 0; i < count; ++i) list.push_back(t << 40 | round << 20 | i);
                // Gives other threads a chance to run between filling and checking.
                std::this_thread::yield();
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(list[i], t << 40 | round << 20 | i) << "thread " << t << " round " << round;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(memory.used_bytes(), 0u);
}

TEST(RunMemory, BufferTakesItsStorageFromTheRunAndGivesItBack) {
    RunMemory memory;
    {
        Buffer buffer(&memory);
        buffer.resize(1 * MiB);
        // The values wrap after 255, so byte 256 holds 0 again; the cast in the check below wraps
        // the same way.
        std::iota(buffer.data(), buffer.data() + buffer.size(), std::uint8_t{0});
        buffer.resize(3 * MiB);  // grows, keeping its bytes
        for (std::size_t i = 0; i < 1 * MiB; ++i) ASSERT_EQ(buffer.data()[i], static_cast<std::uint8_t>(i));
        EXPECT_GE(memory.used_bytes(), 3 * MiB);
        Buffer moved = std::move(buffer);
        EXPECT_EQ(moved.size(), 3 * MiB);
        EXPECT_GE(memory.used_bytes(), 3 * MiB);
    }
    // The buffer that was moved to has ended with the block, and its storage must be back by now.
    EXPECT_EQ(memory.used_bytes(), 0u);
}
