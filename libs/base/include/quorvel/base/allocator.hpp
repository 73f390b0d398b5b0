#pragma once
// How the program's allocator treats large blocks.

namespace quorvel::base {

// Blocks of 1 MiB and more (chunk buffers, sections, manifests and their
// texts) are taken from and given back to the system on their own, instead
// of staying in the allocator's heaps once freed: glibc's threshold for that
// otherwise rises to the largest block freed (up to 32 MiB), and a pipeline's
// freed buffers then stay resident (the mix tree's extraction held 130 MiB at
// its peak that way, 113 MiB with this, at the same speed). The buffers that
// the pipelines reuse are kept by their recyclers either way, and an
// operation that makes and frees many lists in phases keeps them in a
// RunMemory (run_memory.hpp). Called once, first thing, by each program: a
// library never changes the allocator's settings.
void release_large_blocks_promptly();

}  // namespace quorvel::base
