/*
 * Writes a stream of pieces to a file and hashes it at the same time, on two threads that read the
 * same queued bytes. A piece stays in pieces_ until both threads have passed it, and push waits
 * while depth_ pieces are queued. Each file goes through begin, its pushes, then finish, and the
 * next begin needs the queue empty. mutex_ guards the queue, both cursors and failure_, while the
 * writing and hashing themselves run outside it.
 */
#include "quorvel/base/file_sink.hpp"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace quorvel::base {

FileSink::FileSink(std::size_t depth, std::function<void()> on_progress)
    : depth_(std::max<std::size_t>(depth, 1)), on_progress_(std::move(on_progress)) {
    writer_ = std::thread([this] { write_loop(); });
    hasher_ = std::thread([this] { hash_loop(); });
    pthread_setname_np(writer_.native_handle(), "qv-writer");
    pthread_setname_np(hasher_.native_handle(), "qv-hasher");
}

FileSink::~FileSink() {
    (void)drain();
    {
        // Set under the lock, so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    writer_.join();
    hasher_.join();
}

void FileSink::begin(File out) {
    // The sink is empty here: neither thread touches the file or the hash
    // until the next push hands them a chunk.
    std::lock_guard lock(mutex_);
    out_ = std::move(out);
    hash_ = Sha256();
    bytes_ = 0;
    done_count_ = 0;
    failure_.reset();
}

IoResult<void> FileSink::push(ByteView bytes, std::shared_ptr<const void> keep) {
    return push(std::span<const ByteView>(&bytes, 1), std::move(keep));
}

IoResult<void> FileSink::push(std::span<const ByteView> parts, std::shared_ptr<const void> keep) {
    // Copies the views, not the bytes behind them: these must stay valid until both threads are
    // through, which keep can ensure by owning them.
    Piece piece{{parts.begin(), parts.end()}, std::move(keep)};
    {
        std::unique_lock lock(mutex_);
        // A failure also ends the wait, and the piece is then not queued. Each push until the next
        // begin returns that same error.
        if (!failure_) done_.wait(lock, [&] { return pieces_.size() < depth_ || failure_; });
        if (failure_) return std::unexpected(*failure_);
        for (const ByteView part : parts) bytes_ += part.size();
        pieces_.push_back(std::move(piece));
    }
    work_.notify_all();
    return {};
}

bool FileSink::full() {
    std::lock_guard lock(mutex_);
    return pieces_.size() >= depth_;
}

std::uint64_t FileSink::done() {
    std::lock_guard lock(mutex_);
    return done_count_;
}

bool FileSink::idle() {
    std::lock_guard lock(mutex_);
    return pieces_.empty();
}

// Runs with mutex_ held. The cursors are indexes into pieces_, so both step back for each piece
// that leaves the front. With the writer at 3 and the hasher just moved to 1, one piece leaves and
// they become 2 and 0.
void FileSink::retire(std::vector<std::shared_ptr<const void>>& released) {
    while (!pieces_.empty() && pieces_.front().written && pieces_.front().hashed) {
        released.push_back(std::move(pieces_.front().keep));
        pieces_.pop_front();
        ++done_count_;
        --to_write_;
        --to_hash_;
    }
}

void FileSink::step_done(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<const void>>& released,
                         bool failed) {
    retire(released);
    if (released.empty() && !failed) return;
    // Waiters may resume before the keeps are let go and on_progress_ has run, as both happen
    // after the unlock.
    done_.notify_all();
    // A keep may hand its buffer back to a shelf with a lock of its own, and
    // the caller's callback may take locks of its own.
    lock.unlock();
    released.clear();
    if (on_progress_) on_progress_();
    lock.lock();
}

void FileSink::follow(std::size_t& cursor, bool Piece::*done,
                      const std::function<IoResult<void>(std::span<const ByteView>)>& step) {
    std::vector<std::shared_ptr<const void>> released;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || cursor < pieces_.size(); });
        // Reached only when stopping with nothing left for this thread; pieces still queued are
        // worked through first.
        if (cursor >= pieces_.size()) return;
        // Stays valid without the lock: the piece cannot retire until this thread marks it done.
        const std::span<const ByteView> parts = pieces_[cursor].parts;
        // Nothing is written after a failed write, and the digest of a
        // failed file is never asked for.
        const bool failed_before = failure_.has_value();
        lock.unlock();
        IoResult<void> stepped = failed_before ? IoResult<void>{} : step(parts);
        lock.lock();
        const bool failed_now = !stepped && !failure_;
        if (failed_now) failure_ = stepped.error();
        pieces_[cursor++].*done = true;
        step_done(lock, released, failed_now);
    }
}

void FileSink::write_loop() {
    follow(to_write_, &Piece::written, [this](std::span<const ByteView> parts) -> IoResult<void> {
        for (const ByteView part : parts)
            if (auto written = out_.write_all(part); !written) return written;
        return {};
    });
}

void FileSink::hash_loop() {
    follow(to_hash_, &Piece::hashed, [this](std::span<const ByteView> parts) -> IoResult<void> {
        for (const ByteView part : parts) hash_.update(part);
        return {};
    });
}

std::optional<IoError> FileSink::drain() {
    std::unique_lock lock(mutex_);
    // The queue empties after a failure too, since the threads go on marking pieces without
    // writing or hashing them.
    done_.wait(lock, [&] { return pieces_.empty(); });
    out_ = File();
    return failure_;
}

IoResult<FileSink::Written> FileSink::finish() {
    if (auto failed = drain()) return std::unexpected(*failed);
    std::lock_guard lock(mutex_);
    return Written{hash_.finish(), bytes_};
}

}  // namespace quorvel::base
