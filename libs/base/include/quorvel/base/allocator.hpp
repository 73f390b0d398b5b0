#pragma once
// How the program's allocator treats large blocks and freed memory.

namespace quorvel::base {

// Blocks of 1 MiB and more (chunk buffers, sections, manifests and their
// texts) are taken from and given back to the system on their own, instead
// of staying in the allocator's heaps once freed: glibc's threshold for that
// otherwise rises to the largest block freed (up to 32 MiB), and a pipeline's
// freed buffers then stay resident (the mix tree's extraction held 130 MiB at
// its peak that way, 113 MiB with this, at the same speed). The buffers that
// the pipelines reuse are kept by their recyclers either way. Called once,
// first thing, by each program.
void release_large_blocks_promptly();

// While one of these lives anywhere in the program, memory freed stays with
// the allocator for the next allocations, blocks up to 32 MiB included; when
// the last one ends, the allocator's free memory goes back to the system at
// once and large blocks are released promptly again.
//
// For an operation that makes and frees many records in phases, such as a
// compile: its file walk, then the container's payload, index and manifest,
// each tens of megabytes for a tree of tiny files. Given back between phases,
// those pages come back fresh in the next phase, each costing a page fault
// and its zeroing: 11 to 14 microseconds a page on the virtual machine of the
// benchmarks (about 290 MB/s), where the compile of 25,000 tiny files
// faulted about 19,000 of them. Kept, they are reused, for 10 to 20 MiB more
// at the compile's peak.
class FreedMemoryKept {
public:
    FreedMemoryKept();
    ~FreedMemoryKept();
    FreedMemoryKept(const FreedMemoryKept&) = delete;
    FreedMemoryKept& operator=(const FreedMemoryKept&) = delete;
};

}  // namespace quorvel::base
