#pragma once
// The payload of a container: every input file cut into chunks, each chunk
// hashed, sealed and written, in the sorted order of the files.
//
// Files are planned from their sizes, taken up front, into jobs of about
// 1 MiB of input: many small files in one job, a large file in chunk-sized
// pieces of a job each. A worker reads its job's files itself (opening by
// path, or reading its piece of a large file that the planner opened), seals
// every chunk into one arena and hashes what it can: the content id and the
// stored hash of each chunk, and the whole file when the file lies in the job
// (for a file of one chunk, its content id). Results come back in order; the
// calling thread records the chunks and index entries and hands each job's
// stored bytes, back to back, to a writing thread as one write, and the
// pieces of large files to a hashing thread for their whole-file SHA-256.
//
// Everything observable is what the sequential writer gives: the same chunk
// boundaries, records, index entries and bytes (but for the random nonces),
// and the same first error after the same partial output. A file whose read
// fails, or whose size is no longer the planned one (changed since it was
// measured), is redone on the calling thread from the chunk where it parted
// from the plan, exactly as the sequential writer reads it; the jobs planned
// after it are dropped and planning goes on from the next file.

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/format/writer.hpp"

namespace quorvel::format::detail {

struct Payload {
    std::vector<IndexEntry> entries;
    std::pmr::vector<ChunkRecord> records;
    std::uint64_t size = 0;
};

using FileSizes = std::pmr::vector<std::optional<std::uint64_t>>;

// The size of each file as planned: none when it cannot be measured (or is no
// regular file); reading it then tells what it is. Made in `memory`.
FileSizes measure_files(const std::vector<CollectedFile>& files, base::WorkerPool& pool,
                        std::pmr::memory_resource& memory);

// Writes the payload of the sorted files to output at its current end. The
// chunks' records are made in `memory`, with room for the planned chunks at
// once.
Result<Payload> write_payload(const std::vector<CollectedFile>& files, const FileSizes& sizes,
                              const ContainerWriteOptions& options, const base::Key32* key, base::File& output,
                              base::WorkerPool& pool, std::pmr::memory_resource& memory);

}  // namespace quorvel::format::detail
