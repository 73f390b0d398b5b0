#pragma once
// Threads that create, write and close small files in batches, for the tree
// writer. Creating a file costs the system more than anything else done with
// a small file, and creations in one folder queue on that folder's lock, so
// the helpers spread over folders: a free helper takes the oldest waiting
// batch among those whose folder the fewest helpers are working in. The
// outcomes are still taken in the order the batches were handed over.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/worker_pool.hpp"

namespace quorvel::base {

// Gives the open file the execute bits for owner, group and others; the
// system's error number, or 0.
int add_execute_bits(int fd);

// A file whose content the helpers write: its descriptor, or the folder and
// name to create it new at (O_EXCL); its bytes (in memory that the batch
// keeps), and where its creation is in the writer's log.
struct PendingFile {
    File out;
    std::shared_ptr<const File> folder;
    std::string_view name;
    ByteView content;
    bool executable = false;
    std::size_t file = 0;
    std::uint64_t logged_at = 0;
};

struct FileBatch {
    std::vector<PendingFile> files;
    std::vector<std::shared_ptr<const void>> keep;  // what the contents point into
    std::uint64_t bytes = 0;
};

// The first file of a batch whose creation or write failed, if any.
struct BatchOutcome {
    std::optional<std::size_t> failed_file;
    std::uint64_t failed_at = 0;  // its place in the log
    IoError error;
    std::uint64_t last_logged = 0;  // the log place of the batch's last file
    // The log places of files handed over to be created that were not: the
    // one whose creation failed and those after a failure.
    std::vector<std::uint64_t> not_created;
};

// Creates (where asked), writes and closes the batch's files in order; after
// a failure the rest are only closed. Once `stop` is requested, the files not
// yet begun are abandoned: the first of them fails with "Operation canceled".
// The batch is emptied, so what it kept goes back before the outcome is taken.
BatchOutcome write_batch(FileBatch& batch, const std::stop_token& stop = {});

class FileHelpers {
public:
    // `threads` helpers; at most `capacity` batches, holding at most `budget`
    // bytes between them, handed over and not yet taken back. A stop
    // abandons the files of the batches not yet written (write_batch).
    FileHelpers(std::size_t threads, std::size_t capacity, std::uint64_t budget, std::stop_token stop = {});
    // Waits for every batch handed over.
    ~FileHelpers();
    FileHelpers(const FileHelpers&) = delete;
    FileHelpers& operator=(const FileHelpers&) = delete;

    bool empty() const { return pending_.empty(); }
    // Whether a batch of `bytes` may be handed over now: always when none is
    // out, otherwise within both bounds.
    bool fits(std::uint64_t bytes) const {
        return pending_.empty() || (pending_.size() < capacity_ && bytes_ <= budget_ && bytes <= budget_ - bytes_);
    }
    void submit(FileBatch batch);
    // The outcome of the oldest batch handed over; waits for it.
    BatchOutcome take();

private:
    struct Waiting {
        std::shared_ptr<FileBatch> batch;
        const void* folder = nullptr;  // where its first creation is, if any
        std::promise<BatchOutcome> outcome;
    };
    struct Pending {
        std::future<BatchOutcome> outcome;
        std::uint64_t bytes = 0;
    };

    void run_one();

    std::size_t capacity_;
    std::uint64_t budget_;
    std::stop_token stop_;
    std::uint64_t bytes_ = 0;
    std::deque<Pending> pending_;

    std::mutex mutex_;
    std::deque<Waiting> waiting_;
    std::vector<const void*> busy_;  // the folder of each batch being written
    WorkerPool pool_;                // declared last: stopped first
};

}  // namespace quorvel::base
