#pragma once
// Writing a tree of files from chunks, as container extraction and release
// assembly do: for each file in order, its path checked, its folders made,
// the file created, its chunks decoded and written in order, then its length
// and SHA-256 checked; the first failure ends it all.
//
// The chunks are decoded on a pool of workers in jobs of about 1 MiB (many
// small files' chunks in one job, a large chunk alone), a bounded window of
// jobs ahead of the writing. Everything observable is what the loop above
// gives, one chunk at a time: files created in the same order by one thread,
// each created only once the one before it is complete and checked, the same
// bytes, the same first error and the same partial output after it (the
// files before it, and the failing file as far as its chunks before the
// failure). A file whose chunks all lie in one job is written with one write
// from the thread that creates it, and its SHA-256 comes from the workers
// (for a file of one chunk, the digest that proved the chunk); the chunks of
// a larger file are written and hashed on two threads of a FileSink while the
// next ones are decoded.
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
//       // plain names joined by '/', checked
//   std::expected<DecodedChunk, Error> decode(std::uint64_t position, std::span<std::uint8_t> slot,
//                                             Buffer& scratch) const;
//       // from any worker: the plain bytes at the start of slot (hint +
//       // kChunkSlotSlack bytes, all of it usable as room), and their SHA-256
//   std::optional<Error> check(std::size_t i, std::uint64_t bytes, const Digest& digest) const;
//   bool remove_mismatched() const;          // remove a file that fails check()
//   Error io(IoError) const;

#include <sys/stat.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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

template <typename Source>
class TreeWriter {
public:
    using Error = typename Source::Error;
    using Result = JobResult<Error>;
    using ResultPtr = std::shared_ptr<Result>;

    TreeWriter(const Source& source, std::size_t workers)
        : source_(source),
          files_(source.file_count()),
          pool_(workers),
          window_(pool_, pool_.size() + 2, pipeline_window_bytes(pool_.size(), 2 * largest_job_bytes(source))) {}

    std::expected<void, Error> run(const std::filesystem::path& root) {
        // The root is made, as any folder, when the first file needs it.
        std::optional<TreeFolders> folders;
        for (std::size_t i = 0; i < files_; ++i)
            if (auto written = write_file(root, folders, i); !written) return written;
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

    std::expected<void, Error> write_file(const std::filesystem::path& root, std::optional<TreeFolders>& folders,
                                          std::size_t i) {
        auto relative = source_.path(i);
        if (!relative) return std::unexpected(std::move(relative.error()));
        if (!folders) {
            auto opened = TreeFolders::open(root);
            if (!opened) return std::unexpected(source_.io(opened.error()));
            folders.emplace(std::move(*opened));
        }
        auto out = folders->create_file(*relative);
        if (!out) return std::unexpected(source_.io(out.error()));
        const TreeFile file = source_.file(i);
        if (file.executable)
            if (int failed = add_execute_bits(out->fd()); failed != 0)
                return std::unexpected(source_.io(IoError::from_errno(failed)));

        std::uint64_t bytes = 0;
        Digest digest{};
        if (file.chunk_count == 0) {
            digest = sha256({});
        } else if (const Result* whole = whole_file_here(i)) {
            // The file lies whole in the current job: one write.
            const auto& first = whole->chunks[next_chunk_];
            const auto& last = whole->chunks[next_chunk_ + file.chunk_count - 1];
            const ByteView content(whole->arena.data() + first.offset, last.offset + last.size - first.offset);
            digest = whole->whole_files[next_whole_].digest;
            next_chunk_ += file.chunk_count;
            ++next_whole_;
            if (auto written = out->write_all(content); !written) return std::unexpected(source_.io(written.error()));
            bytes = content.size();
        } else {
            sink_.begin(std::move(*out));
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
            bytes = finished->bytes;
            digest = finished->digest;
        }
        *out = File();
        if (auto failed = source_.check(i, bytes, digest)) {
            if (source_.remove_mismatched()) folders->remove_file(*relative);
            return std::unexpected(std::move(*failed));
        }
        return {};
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
            // Every chunk of every file is planned, up to a missing one.
            if (window_.empty()) fatal("tree writer: a chunk was asked for that was never planned");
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
            const std::uint64_t cost = 2 * static_cast<std::uint64_t>(next_job_->bytes);
            if (!window_.fits(cost)) break;
            window_.submit(
                [this, job = *next_job_, result = spares_.take()]() mutable {
                    decode(job, *result);
                    return result;
                },
                cost);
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

    const Source& source_;
    const std::size_t files_;
    Recycler<Result> spares_;  // results come back here once written

    // Planning.
    std::size_t plan_file_ = 0;
    std::uint32_t plan_k_ = 0;
    bool planned_done_ = false;
    std::optional<Job> next_job_;

    // Writing.
    ResultPtr current_;
    std::size_t next_chunk_ = 0;
    std::size_t next_whole_ = 0;
    FileSink sink_;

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
