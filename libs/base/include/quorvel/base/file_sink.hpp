#pragma once
// Writes a file chunk by chunk in order while hashing it, on two threads of
// its own (one writes, one hashes), so that the caller can fetch the next
// chunks meanwhile. It behaves like a plain loop of "write, hash" per chunk:
// the bytes land in order, nothing is written after a failed write, and the
// first write failure is the one reported.
//
// A chunk's bytes are let go (its `keep` released) by whichever of the two
// threads is done with it last, at once: a caller whose buffers come back
// for reuse gets them back while it is busy elsewhere. A caller that must not
// wait looks whether the sink is full before it pushes, and hears of every
// chunk done through `on_progress`.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"

namespace quorvel::base {

class FileSink {
public:
    struct Written {
        Digest digest{};
        std::uint64_t bytes = 0;
    };

    // At most depth chunks are in the sink at once. on_progress, if given,
    // is called (from the sink's threads) each time a chunk is done with.
    explicit FileSink(std::size_t depth = 2, std::function<void()> on_progress = {});
    // Waits for every chunk still being written or hashed.
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Starts a file, which the sink owns and writes until finish() or
    // drain() closes it.
    void begin(File out);
    // Takes one chunk: bytes that stay valid while `keep` lives, which the
    // sink holds until they are written and hashed. When the sink is full it
    // first waits for its oldest chunk. A failed write is reported by a
    // later push or by finish().
    IoResult<void> push(ByteView bytes, std::shared_ptr<const void> keep);
    // The same for one chunk in parts, written and hashed one after the other.
    IoResult<void> push(std::span<const ByteView> parts, std::shared_ptr<const void> keep);
    // Whether a push would wait for room.
    bool full();
    // Chunks pushed since begin() that are written and hashed, and whether
    // every chunk pushed is.
    std::uint64_t done();
    bool idle();
    // Waits for the file's chunks and closes it: its digest and length, or
    // the first failed write.
    IoResult<Written> finish();
    // Waits for the chunks in the sink, closes the file and reports a failed
    // write among them, if any; for callers about to stop on an error of
    // their own, which must not hide an earlier failure.
    std::optional<IoError> drain();

private:
    struct Piece {
        std::vector<ByteView> parts;
        std::shared_ptr<const void> keep;
        bool written = false;
        bool hashed = false;
    };

    void write_loop();
    void hash_loop();
    // One of the two threads: the pieces in order from `cursor`, `step` done
    // on each outside the lock, then marked `done`; a failed step is the
    // sink's failure.
    void follow(std::size_t& cursor, bool Piece::*done,
                const std::function<IoResult<void>(std::span<const ByteView>)>& step);
    // With the lock held: the chunks at the front that both threads are
    // done with leave the sink; their keeps go to `released`, to be let go
    // once the lock is given up.
    void retire(std::vector<std::shared_ptr<const void>>& released);
    // After a chunk is written or hashed: what left the sink is let go, and
    // whoever waits hears of it (also of a failed write).
    void step_done(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<const void>>& released, bool failed);

    const std::size_t depth_;
    const std::function<void()> on_progress_;
    File out_;
    Sha256 hash_;  // the hashing thread's while chunks are in the sink
    std::uint64_t bytes_ = 0;

    std::mutex mutex_;
    std::condition_variable work_;  // a chunk to write or hash, or the end
    std::condition_variable done_;  // a chunk left the sink
    std::deque<Piece> pieces_;      // in order; references stay valid as it grows
    std::size_t to_write_ = 0;      // the first piece not yet written, counted from the front
    std::size_t to_hash_ = 0;       // the first piece not yet hashed
    std::uint64_t done_count_ = 0;  // pieces that left the sink since begin()
    std::optional<IoError> failure_;
    bool stopping_ = false;
    std::thread writer_;
    std::thread hasher_;
};

}  // namespace quorvel::base
