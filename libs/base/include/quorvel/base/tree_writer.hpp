#pragma once
// Writing a tree of files from chunks, as container extraction and release
// assembly do: for each file in order, its path checked, its folders made,
// the file created, its chunks decoded and written in order, then its length
// and SHA-256 checked; the first failure ends it all.
//
// Everything observable is what that loop gives, one chunk at a time: files
// and folders created in the same order by one thread, the same bytes, the
// same first error and the same partial output after it (the files before
// it, and the failing file as far as its chunks before the failure). Within
// that, the work is spread:
//
// - Chunks are decoded on a pool of workers in jobs of about 1 MiB (many
//   small files' chunks in one job, a large chunk alone), a bounded window of
//   jobs ahead of the writing. The job results that exist at once, wherever
//   they are, are limited (results_limit), so memory is bounded whatever the
//   number of workers. A file whose chunks all lie in one job gets its
//   SHA-256 from the workers (for a file of one chunk, the digest that proved
//   the chunk), so it is checked before it is written.
// - The calling thread creates each file; such a file's content is written
//   and the file closed by two helper threads, in batches, while the next
//   files are created. A file is created that way only when nothing is
//   there yet (O_EXCL), so that when the write of an earlier file fails, the
//   files and folders created after it are all new and are removed again,
//   and what is left is what the loop leaves. Anything already at a path
//   waits for the writes before it, then is replaced as the loop does.
// - The chunks of a larger file are written and hashed on the two threads of
//   a FileSink while the next ones are decoded; the file is checked before
//   the next one is created.
//
// A source describes the files and decodes chunks:
//
//   using Error = ...;                       // what every failure becomes
//   std::size_t file_count() const;
//   TreeFile file(std::size_t i) const;
//   std::uint64_t chunk_count() const;       // positions from here on are missing
//   std::size_t plain_size_hint(std::uint64_t position) const;
//       // the chunk's declared plain size, at most kMaxTreeChunkBytes; decode
//       // never gives more
//   Error missing_chunk(std::uint64_t position) const;
//   std::expected<std::string_view, Error> path(std::size_t i) const;
//       // plain names joined by '/', checked; the view stays valid
//   std::expected<DecodedChunk, Error> decode(std::uint64_t position, std::span<std::uint8_t> slot,
//                                             Buffer& scratch) const;
//       // from any worker: the plain bytes at the start of slot (hint +
//       // kChunkSlotSlack bytes, all of it usable as room), and their SHA-256
//   std::optional<Error> check(std::size_t i, std::uint64_t bytes, const Digest& digest) const;
//   bool remove_mismatched() const;          // remove a file that fails check()
//   Error io(IoError) const;

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/fatal.hpp"
#include "quorvel/base/file_sink.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/recycler.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/tree_folders.hpp"
#include "quorvel/base/worker_pool.hpp"

namespace quorvel::base {

struct TreeFile {
    std::uint64_t first_chunk = 0;  // position of the file's first chunk
    std::uint32_t chunk_count = 0;
    bool executable = false;  // given the execute bits for owner, group and others
};

struct DecodedChunk {
    std::size_t size = 0;  // plain bytes at the start of the slot
    Digest digest{};       // their SHA-256
};

// The largest plain chunk a source may announce (64 MiB).
inline constexpr std::size_t kMaxTreeChunkBytes = std::size_t{64} << 20;
// Room a slot has beyond its chunk's plain size: a stored chunk that is not
// compressed (plain bytes and a 16-byte tag) can be opened where it lies.
inline constexpr std::size_t kChunkSlotSlack = 16;
// A job takes chunks until their slots reach this, and at least one chunk.
inline constexpr std::size_t kTreeJobBytes = std::size_t{1} << 20;

namespace tree_detail {

inline constexpr std::uint32_t kMaxJobChunks = 4096;

// A run of consecutive chunks, from chunk k of file `file` on.
struct Job {
    std::size_t file = 0;
    std::uint32_t k = 0;
    std::uint32_t chunks = 0;
    std::size_t bytes = 0;  // the slots of its chunks
    bool missing_after = false;
    std::uint64_t missing_position = 0;
};

template <typename Error>
struct JobResult {
    struct Chunk {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    struct WholeFile {
        std::size_t file = 0;
        Digest digest{};
    };
    Buffer arena;    // the plain bytes, back to back
    Buffer scratch;  // the source's room while decoding
    std::vector<Chunk> chunks;
    std::vector<WholeFile> whole_files;  // files begun and finished here, in order
    std::optional<Error> error;          // the failure of the chunk after `chunks`

    void reset() {
        chunks.clear();
        whole_files.clear();
        error.reset();
    }
};

inline int add_execute_bits(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | 0111) != 0) return errno;
    return 0;
}

// A file whose content the helpers write: its descriptor, its bytes (in a
// job result that the batch keeps), and where its creation is in the log.
struct PendingFile {
    File out;
    ByteView content;
    bool executable = false;
    std::uint64_t logged_at = 0;
};

struct Batch {
    std::vector<PendingFile> files;
    std::vector<std::shared_ptr<const void>> keep;
    std::uint64_t bytes = 0;
};

// The first file of a batch whose write failed, if any.
struct BatchOutcome {
    std::optional<std::uint64_t> failed_at;  // its place in the log
    IoError error;
    std::uint64_t last_logged = 0;  // the log place of the batch's last file
};

inline BatchOutcome write_batch(Batch& batch) {
    BatchOutcome outcome;
    for (auto& file : batch.files) {
        if (!outcome.failed_at) {
            int failed = file.executable ? add_execute_bits(file.out.fd()) : 0;
            if (failed == 0) {
                if (auto written = file.out.write_all(file.content); !written) {
                    outcome.failed_at = file.logged_at;
                    outcome.error = written.error();
                }
            } else {
                outcome.failed_at = file.logged_at;
                outcome.error = IoError::from_errno(failed);
            }
        }
        file.out = File();  // closed; after a failure the rest only closes
        outcome.last_logged = file.logged_at;
    }
    // The job results go back before the outcome is taken.
    batch.files.clear();
    batch.keep.clear();
    return outcome;
}

// A batch goes to the helpers at this many files or bytes.
inline constexpr std::size_t kBatchFiles = 128;
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{2} << 20;
// Batches, and their bytes, that may wait for the helpers.
inline constexpr std::size_t kPendingBatches = 8;
inline constexpr std::uint64_t kPendingBytes = std::uint64_t{16} << 20;

template <typename Source>
class TreeWriter {
public:
    using Error = typename Source::Error;
    using Result = JobResult<Error>;
    using ResultPtr = std::shared_ptr<Result>;

    TreeWriter(const Source& source, std::size_t workers)
        : source_(source),
          files_(source.file_count()),
          spares_(results_limit(source, workers == 0 ? default_worker_count() : workers)),
          pool_(workers),
          window_(pool_, pool_.size() + 2) {}

    ~TreeWriter() { finish_batches(); }

    std::expected<void, Error> run(const std::filesystem::path& root) {
        for (std::size_t i = 0; i < files_; ++i)
            if (auto written = write_file(root, i); !written) return fail(std::move(written.error()));
        if (auto settled = settle(); !settled) return std::unexpected(std::move(settled.error()));
        return {};
    }

private:
    static std::size_t slot_bytes(const Source& source, std::uint64_t position) {
        return std::min(source.plain_size_hint(position), kMaxTreeChunkBytes) + kChunkSlotSlack;
    }

    static std::size_t largest_job_bytes(const Source& source) {
        std::size_t largest = kTreeJobBytes;
        for (std::uint64_t p = 0; p < source.chunk_count(); ++p) largest = std::max(largest, slot_bytes(source, p));
        return largest;
    }

    // The job results that may exist at once, wherever they are (decoding,
    // waiting to be written, being written): one a worker, and those that the
    // writing holds (the current job, the sink's two, and some waiting for
    // the helpers), so that the writing never starves the decoding.
    static std::size_t results_limit(const Source& source, std::size_t workers) {
        return pipeline_jobs(workers, 2 * static_cast<std::uint64_t>(largest_job_bytes(source)), 5);
    }

    std::expected<void, Error> write_file(const std::filesystem::path& root, std::size_t i) {
        auto relative = source_.path(i);
        if (!relative) return std::unexpected(std::move(relative.error()));
        if (!folders_) {
            // The root is made, as any folder, when the first file needs it.
            auto opened = TreeFolders::open(root);
            if (!opened) return std::unexpected(source_.io(opened.error()));
            folders_.emplace(std::move(*opened));
            folders_->on_folder_made([this](std::string_view made) { log_.push_back({std::string(made), true}); });
        }
        auto created = create(*relative);
        if (!created) return std::unexpected(std::move(created.error()));
        File out = std::move(*created);
        const TreeFile file = source_.file(i);

        if (const Result* whole = file.chunk_count == 0 ? nullptr : whole_file_here(i);
            whole || file.chunk_count == 0) {
            ByteView content;
            Digest digest = sha256({});
            if (whole) {
                // The file lies whole in the current job.
                const auto& first = whole->chunks[next_chunk_];
                const auto& last = whole->chunks[next_chunk_ + file.chunk_count - 1];
                content = ByteView(whole->arena.data() + first.offset, last.offset + last.size - first.offset);
                digest = whole->whole_files[next_whole_].digest;
                next_chunk_ += file.chunk_count;
                ++next_whole_;
            }
            if (auto failed = source_.check(i, content.size(), digest)) {
                // As the loop would: written whole, then refused.
                if (auto settled = settle(); !settled) return std::unexpected(std::move(settled.error()));
                if (file.executable)
                    if (int bits = add_execute_bits(out.fd()); bits != 0)
                        return std::unexpected(source_.io(IoError::from_errno(bits)));
                if (auto written = out.write_all(content); !written)
                    return std::unexpected(source_.io(written.error()));
                out = File();
                if (source_.remove_mismatched()) folders_->remove_file(*relative);
                return std::unexpected(std::move(*failed));
            }
            batch_.files.push_back({std::move(out), content, file.executable, log_start_ + log_.size() - 1});
            batch_.bytes += content.size();
            if (whole && (batch_.keep.empty() || batch_.keep.back() != current_)) batch_.keep.push_back(current_);
            if (batch_.files.size() >= kBatchFiles || batch_.bytes >= kBatchBytes) submit_batch();
            return {};
        }

        if (file.executable)
            if (int bits = add_execute_bits(out.fd()); bits != 0)
                return std::unexpected(source_.io(IoError::from_errno(bits)));
        sink_.begin(std::move(out));
        for (std::uint32_t k = 0; k < file.chunk_count; ++k) {
            const Result& job = pull();
            if (next_chunk_ == job.chunks.size()) {
                // A write of an earlier chunk that failed came first.
                if (auto failed = sink_.drain()) return std::unexpected(source_.io(*failed));
                return std::unexpected(*job.error);
            }
            const auto& chunk = job.chunks[next_chunk_++];
            if (auto pushed = sink_.push(ByteView(job.arena.data() + chunk.offset, chunk.size), current_); !pushed)
                return std::unexpected(source_.io(pushed.error()));
        }
        auto finished = sink_.finish();  // closed before the whole-file check
        if (!finished) return std::unexpected(source_.io(finished.error()));
        if (auto failed = source_.check(i, finished->bytes, finished->digest)) {
            if (source_.remove_mismatched()) folders_->remove_file(*relative);
            return std::unexpected(std::move(*failed));
        }
        return {};
    }

    // Creates the file, new where nothing is there; anything that is there is
    // replaced only once the writes before it are known to have succeeded.
    std::expected<File, Error> create(std::string_view relative) {
        auto created = folders_->create(relative, true);
        if (!created && created.error() == EEXIST) {
            if (auto settled = settle(); !settled) return std::unexpected(std::move(settled.error()));
            created = folders_->create(relative, false);
        }
        if (!created) return std::unexpected(source_.io(IoError::from_errno(created.error())));
        log_.push_back({std::string(relative), false});
        return std::move(*created);
    }

    // The current job when file i lies whole in it, from its next chunk on.
    const Result* whole_file_here(std::size_t i) {
        const Result& job = pull();
        if (next_whole_ < job.whole_files.size() && job.whole_files[next_whole_].file == i) return &job;
        return nullptr;
    }

    // The job that holds the next chunk, or the failure in its place.
    const Result& pull() {
        while (!current_ || (next_chunk_ == current_->chunks.size() && !current_->error)) {
            fill_window();
            // The helpers get what there is before this thread waits.
            if (!batch_.files.empty()) submit_batch();
            if (window_.empty()) {
                // Every chunk of every file is planned, up to a missing one;
                // a job that waits for room waits for the helpers to finish
                // with results.
                if (!next_job_ && planned_done_) fatal("tree writer: a chunk was asked for that was never planned");
                if (batches_.empty()) fatal("tree writer: every job result is held by the writing");
                take_batch();
                continue;
            }
            current_ = window_.take();
            next_chunk_ = 0;
            next_whole_ = 0;
        }
        return *current_;
    }

    void fill_window() {
        while (next_job_ || !planned_done_) {
            if (!next_job_) next_job_ = plan();
            if (!next_job_) break;
            if (!window_.fits(0)) break;
            auto result = spares_.try_take();
            if (!result) break;  // every result is out; the writing gives them back
            window_.submit([this, job = *next_job_, result = std::move(result)]() mutable {
                decode(job, *result);
                return result;
            });
            next_job_.reset();
        }
    }

    // The next run of chunks in file order, or nothing when every chunk is
    // planned (or a missing one ends the plan).
    std::optional<Job> plan() {
        Job job{plan_file_, plan_k_};
        for (;;) {
            while (plan_file_ < files_ && plan_k_ >= source_.file(plan_file_).chunk_count) {
                ++plan_file_;
                plan_k_ = 0;
            }
            if (plan_file_ == files_) {
                planned_done_ = true;
                break;
            }
            const std::uint64_t position = source_.file(plan_file_).first_chunk + plan_k_;
            if (position >= source_.chunk_count()) {
                job.missing_after = true;
                job.missing_position = position;
                planned_done_ = true;
                break;
            }
            const std::size_t slot = slot_bytes(source_, position);
            if (job.chunks > 0 && (job.bytes + slot > kTreeJobBytes || job.chunks == kMaxJobChunks)) break;
            job.bytes += slot;
            ++job.chunks;
            ++plan_k_;
        }
        if (job.chunks == 0 && !job.missing_after) return std::nullopt;
        return job;
    }

    // On a worker: the job's chunks into its arena, back to back.
    void decode(const Job& job, Result& result) const {
        result.reset();
        result.arena.resize(job.bytes);
        std::size_t file = job.file;
        std::uint32_t k = job.k;
        bool whole = k == 0;  // the file began in this job
        std::size_t file_start = 0;
        std::size_t offset = 0;
        for (std::uint32_t c = 0; c < job.chunks; ++c) {
            TreeFile shape = source_.file(file);
            while (k >= shape.chunk_count) {
                shape = source_.file(++file);
                k = 0;
                whole = true;
                file_start = offset;
            }
            const std::uint64_t position = shape.first_chunk + k;
            const std::span<std::uint8_t> slot(result.arena.data() + offset, slot_bytes(source_, position));
            auto decoded = source_.decode(position, slot, result.scratch);
            if (!decoded) {
                result.error = std::move(decoded.error());
                return;
            }
            result.chunks.push_back({offset, decoded->size});
            offset += decoded->size;
            if (++k == shape.chunk_count && whole) {
                const Digest digest = shape.chunk_count == 1
                                          ? decoded->digest
                                          : sha256(ByteView(result.arena.data() + file_start, offset - file_start));
                result.whole_files.push_back({file, digest});
            }
        }
        if (job.missing_after) result.error = source_.missing_chunk(job.missing_position);
    }

    // ---- the helpers that write small files

    void submit_batch() {
        if (batch_.files.empty()) return;
        const std::uint64_t bytes = batch_.bytes;
        while (!batches_.empty() && !batches_.fits(bytes)) take_batch();
        batches_.submit([batch = std::make_shared<Batch>(std::move(batch_))] { return write_batch(*batch); }, bytes);
        batch_ = Batch{};
    }

    void take_batch() {
        BatchOutcome outcome = batches_.take();
        if (outcome.failed_at) {
            if (!first_failure_) first_failure_ = std::move(outcome);
        } else if (!first_failure_) {
            // Everything created up to the batch's last file is settled.
            while (log_start_ <= outcome.last_logged && !log_.empty()) {
                log_.pop_front();
                ++log_start_;
            }
        }
    }

    void finish_batches() {
        submit_batch();
        while (!batches_.empty()) take_batch();
    }

    // Waits for every pending write. When one failed, what was created after
    // its file is removed, newest first, and its failure is the one to report.
    std::expected<void, Error> settle() {
        finish_batches();
        if (!first_failure_) {
            log_start_ += log_.size();
            log_.clear();
            return {};
        }
        const std::uint64_t failed_at = *first_failure_->failed_at;
        while (!log_.empty() && log_start_ + log_.size() - 1 > failed_at) {
            folders_->remove_entry(log_.back().path, log_.back().folder);
            log_.pop_back();
        }
        return std::unexpected(source_.io(first_failure_->error));
    }

    // The loop's first error: a failed write of an earlier file comes first.
    std::unexpected<Error> fail(Error error) {
        if (auto settled = settle(); !settled) return std::unexpected(std::move(settled.error()));
        return std::unexpected(std::move(error));
    }

    struct Logged {
        std::string path;  // relative to the root
        bool folder = false;
    };

    const Source& source_;
    const std::size_t files_;
    Recycler<Result> spares_;  // results come back here once written

    // Planning.
    std::size_t plan_file_ = 0;
    std::uint32_t plan_k_ = 0;
    bool planned_done_ = false;
    std::optional<Job> next_job_;

    // Writing.
    std::optional<TreeFolders> folders_;
    ResultPtr current_;
    std::size_t next_chunk_ = 0;
    std::size_t next_whole_ = 0;
    FileSink sink_;

    // What was created since the last point where every write before it was
    // known to have succeeded, in order; log_start_ is the place of its front.
    std::deque<Logged> log_;
    std::uint64_t log_start_ = 0;
    Batch batch_;
    std::optional<BatchOutcome> first_failure_;
    WorkerPool helpers_{2, "qv-filewriter"};
    OrderedWindow<BatchOutcome> batches_{helpers_, kPendingBatches, kPendingBytes};

    WorkerPool pool_;
    OrderedWindow<ResultPtr> window_;  // declared last: drained first
};

}  // namespace tree_detail

// Writes every file of the source below root (made with its missing parents
// first), decoding chunks on `workers` threads (0: default_worker_count()).
template <typename Source>
std::expected<void, typename Source::Error> write_tree(const Source& source, const std::filesystem::path& root,
                                                       std::size_t workers) {
    tree_detail::TreeWriter<Source> writer(source, workers);
    return writer.run(root);
}

}  // namespace quorvel::base
