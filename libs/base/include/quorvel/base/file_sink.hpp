#pragma once
// Writes a file chunk by chunk in order while hashing it, on two threads of
// its own (one writes, one hashes), so that the caller can fetch the next
// chunks meanwhile. It behaves like a plain loop of "write, hash" per chunk:
// the bytes land in order, nothing is written after a failed write, and the
// first write failure is the one reported.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"

namespace quorvel::base {

class FileSink {
public:
    struct Written {
        Digest digest{};
        std::uint64_t bytes = 0;
    };

    // At most depth chunks are in the sink at once.
    explicit FileSink(std::size_t depth = 2);
    // Waits for every chunk still being written or hashed.
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Starts a file, which the sink owns and writes until finish() or
    // drain() closes it.
    void begin(File out);
    // Takes one chunk: bytes that stay valid while `keep` lives, which the
    // sink holds until they are written and hashed. When the sink is full it
    // first waits for its oldest chunk. A failed write is reported by the
    // next push or by finish().
    IoResult<void> push(ByteView bytes, std::shared_ptr<const void> keep);
    // Waits for the file's chunks and closes it: its digest and length, or
    // the first failed write.
    IoResult<Written> finish();
    // Waits for the chunks in the sink, closes the file and reports a failed
    // write among them, if any; for callers about to stop on an error of
    // their own, which must not hide an earlier failure.
    std::optional<IoError> drain();

private:
    std::optional<IoError> take_oldest();

    std::size_t depth_;
    File out_;
    Sha256 hash_;
    std::uint64_t bytes_ = 0;
    bool write_failed_ = false;  // touched by the writing thread only
    std::optional<IoError> failure_;
    std::deque<std::shared_ptr<const void>> in_flight_;
    WorkerPool writer_{1, "qv-writer"};
    WorkerPool hasher_{1, "qv-hasher"};
    OrderedWindow<IoResult<void>> writes_;
    OrderedWindow<int> hashes_;
};

}  // namespace quorvel::base
