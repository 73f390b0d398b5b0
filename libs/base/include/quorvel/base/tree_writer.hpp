#pragma once
// Writing a tree of files from chunks, as container extraction and release
// assembly do: for each file in order, its path checked, its folders made,
// the file created, its chunks decoded and written in order, then its length
// and SHA-256 checked; the first failure ends it all.
//
// Everything observable is what that loop gives, one chunk at a time: the
// same files and folders, the same bytes, the same first error and the same
// partial output after it (the files before it, and the failing file as far
// as its chunks before the failure). Within that, the work is spread:
//
// - Chunks are decoded on a pool of workers, a bounded window of jobs ahead
//   of the writing: whole small files together in jobs of about 1 MiB, and
//   a large file (one that does not fit in a job) in pieces. The job results
//   that exist at once, wherever they are, are limited (results_limit), so
//   memory is bounded whatever the number of workers. A small file gets its
//   SHA-256 from the workers (for a file of one chunk, the digest that proved
//   the chunk), so it is checked before it is written.
// - The calling thread makes the folders, in order, and hands the small
//   files to up to six helper threads in batches: where nothing can be at
//   a file's path (its folder was made by this run, or a look finds
//   nothing), the helpers create it (O_EXCL), write it and close it, side by
//   side, as creating a file costs the system more than anything else here;
//   any other file the calling thread creates itself, in order, and the
//   helpers write. Something that appears at such a path meanwhile (another
//   program writing into the folder) fails that file with "File exists".
// - Up to three large files are in progress at once, each written and hashed
//   on the two threads of a FileSink of its own, so that their SHA-256
//   chains, which cannot be split, run side by side. Their pieces are planned
//   before the small files after them, a few ahead of each chain (a free
//   result goes to a chain's next piece before the walk's next job), and
//   only a file's first piece waits for the files before it: the later ones
//   go to the file's sink as soon as they are decoded, so that no chain
//   waits for another file's, nor the small files for any.
// - The two largest files (16 MiB or more) within reach of the walk may
//   start their streams before their turn, so that their chains run beside
//   the files before them rather than alone at the end: only when the
//   folder is there, nothing is at the path, and no file before it names
//   its path or a path below it. Such a file is created new (O_EXCL) once
//   its first chunks are decoded; when a file before it fails, it is
//   removed with what was created after it.
// - A file is created ahead of the files before it being known complete only
//   when nothing is there yet (O_EXCL), by this thread or the helpers. When
//   an earlier file then fails (a write, a chunk, its whole-file check),
//   everything created after it is new and is removed again, newest first,
//   and what is left is what the loop leaves; the earliest file's failure
//   is the one reported, whichever is found first. Anything already at a
//   path waits until every file before it is complete, then is replaced as
//   the loop does. So does a path that this run has put something at, or is
//   to put something at, before (two entries may name one path; a folder
//   made there; a file where a folder is to be), whether or not the helpers
//   have created it yet.
// - A failure that belongs to the system rather than to one file (no space,
//   no quota, the device's I/O error, no descriptor left) may be owed to the
//   files written ahead, so it says nothing of where the loop would fail. It is taken as any
//   failure (the earliest file's, once every file before it is complete,
//   everything created after it removed), and then the loop itself goes on
//   from that file, one file and one chunk at a time on this thread: for the
//   same files and the same free space, the file that fails, its error and
//   what is left are the loop's, at any worker count.
// - The descriptors the run holds at once are bounded (kTreeWriterDescriptors,
//   beside what the source's decoding holds on its workers), whatever the
//   tree: the small files waiting for the helpers hold their folders' (one a
//   folder) and those of the files created here, and batches wait for the
//   helpers to release some before they hold more. A tree of thousands of
//   folders then needs no more descriptors than one of a few; one that the
//   system refuses all the same (another thread holding the rest) is a
//   failure of the system's, as above.
// - A stop (write_tree's stop token) ends the run as soon as it is seen: no
//   job starts after it, the workers drop the chunks not begun and the
//   helpers the files not begun, and the run fails with "Operation
//   canceled", leaving what it wrote for the caller to remove.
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
//   Error io(IoError) const;                 // from any thread

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/fatal.hpp"
#include "quorvel/base/file_helpers.hpp"
#include "quorvel/base/file_sink.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/recycler.hpp"
#include "quorvel/base/seen_paths.hpp"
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
// The most file descriptors a tree writer holds at once (tree_detail counts
// them), besides those the source's decode holds on the workers.
inline constexpr std::size_t kTreeWriterDescriptors = 36;

namespace tree_detail {

inline constexpr std::uint32_t kMaxJobChunks = 4096;
// Large files whose chunks are decoded, written and hashed side by side.
inline constexpr std::size_t kStreams = 3;
// Jobs of one large file that may be planned and not yet written and hashed:
// enough to cover a piece's decoding while the file's hashing goes on, so
// that the hashing never waits for a piece; its sink holds as many, so that
// handing a piece over never waits, and a file whose hashing falls behind
// leaves the workers to the others.
inline constexpr std::size_t kStreamJobs = 8;
// Job results beyond one a worker: what the writing holds (the streams' jobs,
// results decoded ahead of their turn, those the helpers write) without
// starving the decoding.
inline constexpr std::size_t kWritingResults = 12;
// A large file of this many bytes or more may be started before its turn, so
// that its SHA-256 chain, the longest piece of work that cannot be split,
// runs beside the files before it rather than alone at the end.
inline constexpr std::uint64_t kAheadBytes = std::uint64_t{16} << 20;
// How far past the files handed over such a file may be: the files between
// have their paths looked at first.
inline constexpr std::size_t kAheadFiles = 4096;
// Streams started before their turn at once, leaving the third to the walk:
// with one, the second largest file's chain began at its turn and was the
// last to end.
inline constexpr std::size_t kAheadStreams = 2;

// What a worker decodes: whole small files [file, end) of the walk in file
// order, or a run of chunks of one large file from its chunk k. A chunk
// position past the list ends the job, in file `missing_file`.
struct Job {
    bool stream = false;
    std::size_t file = 0;
    std::size_t end = 0;
    std::uint32_t k = 0;
    std::uint32_t chunks = 0;
    std::size_t bytes = 0;  // the slots of its chunks
    bool missing = false;
    std::size_t missing_file = 0;
    std::uint64_t missing_position = 0;
};

template <typename Error>
struct JobResult {
    struct Chunk {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    Job job;
    Buffer arena;  // the plain bytes, back to back
    std::vector<Chunk> chunks;
    std::vector<Digest> whole;       // of a walk's files decoded whole, in order
    std::optional<Error> error;      // the failure of the chunk after `chunks`
    std::atomic<bool> ready{false};  // set by the worker once the job is decoded

    void reset(const Job& j) {
        job = j;
        chunks.clear();
        whole.clear();
        error.reset();
    }
};

// Threads that create and write small files (as many as the CPUs given, at
// least two): creations in one folder queue on its lock, so they spread over
// folders (FileHelpers), and on 8 CPUs more than six gained nothing on tmpfs.
inline constexpr std::size_t kHelpers = 6;
// A batch goes to the helpers at this many files or bytes.
inline constexpr std::size_t kBatchFiles = 128;
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{2} << 20;
// Batches, and their bytes, that may wait for the helpers: enough batches to
// span several folders of a thousand small files.
inline constexpr std::size_t kPendingBatches = 32;
inline constexpr std::uint64_t kPendingBytes = std::uint64_t{16} << 20;
// Descriptors that a batch may hold, and the batches waiting for the helpers
// between them: a file created on the calling thread holds its own until it
// is written, and the files of one folder share the folder's, counted once.
// In a tree of a folder a file, a batch closes at kBatchDescriptors files.
inline constexpr std::size_t kBatchDescriptors = 4;
inline constexpr std::size_t kPendingDescriptors = 16;

// Every descriptor a writer may hold at once: the root and the last folder
// opened, two more while a folder is made below it; the folders of files
// started before their turn and not yet created; a file being created on
// this thread; the files of the streams; one a helper while it creates and
// writes a file; the batches'.
static_assert(4 + kAheadStreams + 1 + kStreams + kHelpers + kPendingDescriptors + kBatchDescriptors <=
              kTreeWriterDescriptors);

// A failure that belongs to the system rather than to one file (no space, no
// quota, the device failing, no descriptor left: the writer's own are
// bounded, but other threads may hold the rest): the files written ahead may
// have taken what the loop would have had, so it says nothing of where the
// loop would fail.
inline bool is_system_failure(const IoError& error) {
    return error.code == ENOSPC || error.code == EDQUOT || error.code == EIO || error.code == EMFILE ||
           error.code == ENFILE;
}

template <typename Source>
class TreeWriter {
public:
    using Error = typename Source::Error;
    using Result = JobResult<Error>;
    using ResultPtr = std::shared_ptr<Result>;

    TreeWriter(const Source& source, std::size_t workers, std::stop_token stop)
        : source_(source),
          files_(source.file_count()),
          stop_(std::move(stop)),
          slots_(slots_of(source)),
          spares_(results_limit(slots_.largest_job, workers == 0 ? default_worker_count() : workers),
                  [events = events_] { signal(*events); }),
          helpers_(std::min(kHelpers, std::max<std::size_t>(2, workers == 0 ? default_worker_count() : workers)),
                   kPendingBatches, kPendingBytes, stop_),
          on_stop_(stop_, [events = events_] { signal(*events); }),
          pool_(workers) {
        for (auto& sink : sinks_) {
            sink = std::make_unique<FileSink>(kStreamJobs, [events = events_] { signal(*events); });
            free_sinks_.push_back(sink.get());
        }
        map_buffers();
    }

    ~TreeWriter() {
        drain_streams();
        finish_batches();
    }

    std::expected<void, Error> run(const std::filesystem::path& root) {
        root_ = &root;
        for (;;) {
            ResultPtr next = take_next();
            if (!next || stop_.stop_requested()) break;
            consume(next);
        }
        finish_streams();
        // Streams of files after a failure close where they stand; the undo
        // takes them away.
        drain_streams();
        finish_batches();
        // Stopped: what was written stays for the caller, who discards it.
        if (stop_.stop_requested()) return std::unexpected(cancelled());
        if (!failure_) return {};
        // Files created before their turn are files, never in the way of a
        // folder's removal: they go first, newest first.
        for (auto a = ahead_.rbegin(); a != ahead_.rend(); ++a)
            if (a->created && a->file > failure_->file) folders_->remove_file(a->path);
        while (!log_.empty() && log_start_ + log_.size() - 1 > failure_->logged_at) {
            if (log_.back().created) folders_->remove_entry(log_.back().path, log_.back().folder);
            log_.pop_back();
        }
        if (failure_->redo) {
            const std::size_t from = failure_->file;
            failure_.reset();
            return finish_in_order(from);
        }
        return std::unexpected(std::move(failure_->error));
    }

private:
    struct Failure {
        std::size_t file = 0;
        Error error;
        std::uint64_t logged_at = 0;  // what was created after this place is taken away
        bool redo = false;            // a failure of the system's: the loop takes over from the file
    };

    // A large file from its first job planned until it is finished or has
    // failed. Its first job is taken in file order with the walk's; the later
    // ones go to its sink as soon as they are decoded, in their order.
    struct Stream {
        std::string_view path;
        FileSink* sink = nullptr;            // once the file is created
        bool ahead = false;                  // started before its turn, and created new
        std::shared_ptr<const File> folder;  // where it is to be created, when ahead
        std::string_view name;
        std::uint32_t pushed = 0;  // chunks handed to the sink
        std::uint64_t logged_at = 0;
        std::deque<ResultPtr> pieces;  // its later jobs, in order, decoding or decoded
        std::uint64_t planned = 0;     // jobs planned
        std::uint64_t handed = 0;      // jobs handed to the sink
    };

    // A file started before its turn. `passed_at` is the log's place when the
    // walk handed over the first file after it: what is logged later belongs
    // to later files.
    struct Ahead {
        std::size_t file = 0;
        std::string path;
        bool created = false;
        std::uint64_t passed_at = UINT64_MAX;
    };

    enum class Start { started, refused, later };

    struct Logged {
        std::string path;  // relative to the root
        bool folder = false;
        bool created = true;  // false for a file handed over that was not created
    };

    static std::size_t slot_bytes(const Source& source, std::uint64_t position) {
        return std::min(source.plain_size_hint(position), kMaxTreeChunkBytes) + kChunkSlotSlack;
    }

    // The room the source's chunks take: the largest job's (a chunk's slot,
    // or a job's bytes when that is more) and all the chunks' together.
    struct Slots {
        std::size_t largest_job = kTreeJobBytes;
        std::uint64_t total = 0;
    };

    static Slots slots_of(const Source& source) {
        Slots slots;
        for (std::uint64_t p = 0; p < source.chunk_count(); ++p) {
            const std::size_t slot = slot_bytes(source, p);
            slots.largest_job = std::max(slots.largest_job, slot);
            slots.total += slot;
        }
        return slots;
    }

    // The job results that may exist at once, wherever they are (decoding,
    // waiting to be written, being written): one a worker, and those that the
    // writing holds (the streams' jobs, the current job and some waiting for
    // the helpers), so that the writing never starves the decoding. A
    // worker's share counts twice: its result and the scratch it decodes
    // through (a chunk's plain and stored forms).
    static std::size_t results_limit(std::size_t largest_job, std::size_t workers) {
        return pipeline_jobs(workers, 2 * static_cast<std::uint64_t>(largest_job), kWritingResults);
    }

    static void signal(std::atomic<std::uint32_t>& events) {
        events.fetch_add(1, std::memory_order_release);
        events.notify_one();
    }

    // A file whose chunks do not fit in one job is written as a stream.
    bool is_large(std::size_t i) const {
        const TreeFile shape = source_.file(i);
        if (shape.chunk_count < 2) return false;
        std::size_t bytes = 0;
        for (std::uint32_t k = 0; k < shape.chunk_count; ++k) {
            const std::uint64_t position = shape.first_chunk + k;
            if (position >= source_.chunk_count()) return false;
            bytes += slot_bytes(source_, position);
            if (bytes > kTreeJobBytes) return true;
        }
        return false;
    }

    // ---- in file order on this thread

    void consume(const ResultPtr& result) {
        const Job& job = result->job;
        if (job.stream) {
            consume_piece(result);
            return;
        }
        std::size_t chunk = 0;
        for (std::size_t i = job.file; i < job.end; ++i) {
            if ((failure_ && i > failure_->file) || stop_.stop_requested()) return;
            hand_over(i);
            const TreeFile shape = source_.file(i);
            const std::size_t index = i - job.file;
            if (index < result->whole.size()) {
                write_small(i, *result, result, chunk, shape, &result->whole[index]);
                chunk += shape.chunk_count;
            } else {
                // The file the job stopped in: its chunks before the failure.
                write_small(i, *result, result, chunk, shape, nullptr);
                return;
            }
        }
    }

    // A small file whole, or as far as its chunks go before the job's failure.
    void write_small(std::size_t i, const Result& job, const ResultPtr& keep, std::size_t first_chunk,
                     const TreeFile& shape, const Digest* whole) {
        auto relative = source_.path(i);
        if (!relative) return fail_at(i, std::move(relative.error()), next_log_place() - 1);
        const bool taken = path_taken(*relative);
        const std::size_t count = whole ? shape.chunk_count : job.chunks.size() - first_chunk;
        ByteView content;
        if (count > 0) {
            const auto& first = job.chunks[first_chunk];
            const auto& last = job.chunks[first_chunk + count - 1];
            content = ByteView(job.arena.data() + first.offset, last.offset + last.size - first.offset);
        }
        std::optional<Error> failed;
        if (whole) failed = source_.check(i, content.size(), shape.chunk_count == 0 ? sha256({}) : *whole);
        // The common case, a complete file at a free path: the helpers create it.
        if (whole && !failed && !taken && defer_new(*relative, i, content, shape.executable)) {
            if (count > 0) keep_for_batch(keep);
            return submit_batch_when_full();
        }
        auto created = create(*relative, i, taken);
        if (!created) return;
        File out = std::move(*created);
        const std::uint64_t logged_at = next_log_place() - 1;
        if (!whole) {
            // Written as far as it goes, as the loop leaves it.
            if (shape.executable)
                if (int bits = add_execute_bits(out.fd()); bits != 0)
                    return fail_io(i, IoError::from_errno(bits), logged_at);
            if (auto written = out.write_all(content); !written) return fail_io(i, written.error(), logged_at);
            return fail_at(i, *job.error, logged_at);
        }
        if (failed) {
            // As the loop would: written whole, then refused.
            if (shape.executable)
                if (int bits = add_execute_bits(out.fd()); bits != 0)
                    return fail_io(i, IoError::from_errno(bits), logged_at);
            if (auto written = out.write_all(content); !written) return fail_io(i, written.error(), logged_at);
            out = File();
            if (source_.remove_mismatched()) folders_->remove_file(*relative);
            return fail_at(i, std::move(*failed), logged_at);
        }
        batch_.files.push_back({.out = std::move(out),
                                .folder = {},
                                .name = {},
                                .content = content,
                                .executable = shape.executable,
                                .file = i,
                                .logged_at = logged_at});
        batch_.bytes += content.size();
        ++batch_descriptors_;
        if (count > 0) keep_for_batch(keep);
        submit_batch_when_full();
    }

    void keep_for_batch(const ResultPtr& keep) {
        if (batch_.keep.empty() || batch_.keep.back() != keep) batch_.keep.push_back(keep);
    }

    void submit_batch_when_full() {
        if (batch_.files.size() >= kBatchFiles || batch_.bytes >= kBatchBytes ||
            batch_descriptors_ >= kBatchDescriptors)
            submit_batch();
    }

    // A file of the batch is to be created in `folder`: its descriptor is
    // counted once, in the latest batch that holds it, which is written last.
    void count_folder(const std::shared_ptr<const File>& folder) {
        const bool same =
            !last_folder_.expired() && !last_folder_.owner_before(folder) && !folder.owner_before(last_folder_);
        last_folder_ = folder;
        if (same && last_folder_batch_ == submitted_) return;
        if (same && last_folder_batch_ >= taken_) {
            --pending_descriptors_[last_folder_batch_ - taken_];
            --held_descriptors_;
        }
        last_folder_batch_ = submitted_;
        ++batch_descriptors_;
    }

    // Hands the creation of file i to the helpers when nothing can be at its
    // path: its folder was made by this run (paths are unique), or a look
    // finds nothing there. Its folders are made here, in order, and it is
    // logged as created; the helpers create it only if it is still new
    // (O_EXCL) and report when they did not. False when the path is taken or
    // cannot be looked at: the caller creates it here, as before.
    bool defer_new(std::string_view relative, std::size_t i, ByteView content, bool executable) {
        if (!open_folders(i)) return true;  // failed, and recorded
        const std::size_t slash = relative.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
        auto folder =
            folders_->folder(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
        if (!folder) return false;  // the creation here reports it
        if (!folder->made) {
            struct stat st {};
            const std::string name_z(name);
            if (::fstatat(folder->handle->fd(), name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
                return false;
        }
        log_.push_back({std::string(relative), false});
        count_folder(folder->handle);
        batch_.files.push_back({.out = File(),
                                .folder = std::move(folder->handle),
                                .name = name,
                                .content = content,
                                .executable = executable,
                                .file = i,
                                .logged_at = next_log_place() - 1});
        batch_.bytes += content.size();
        return true;
    }

    // A job of a large file's chunks; the first creates the file.
    void consume_piece(const ResultPtr& result) {
        const Job& job = result->job;
        const std::size_t i = job.file;
        if (failure_ && i > failure_->file) return;
        auto found = streams_.find(i);
        if (found == streams_.end()) return;  // failed, and recorded
        Stream& stream = found->second;
        if (!stream.sink && stream.ahead) {
            if (!create_ahead(found)) return;
        } else if (!stream.sink) {
            hand_over(i);
            auto relative = source_.path(i);
            if (!relative) return close_stream(found, std::move(relative.error()), next_log_place() - 1);
            auto created = create(*relative, i, path_taken(*relative));
            if (!created) return close_stream(found, std::nullopt, 0);
            const std::uint64_t logged_at = next_log_place() - 1;
            stream.logged_at = logged_at;
            if (source_.file(i).executable)
                if (int bits = add_execute_bits(created->fd()); bits != 0)
                    return close_stream_io(found, IoError::from_errno(bits));
            stream.path = *relative;
            stream.sink = free_sink();
            stream.sink->begin(std::move(*created));
        }
        ++stream.handed;
        if (!result->chunks.empty()) {
            std::vector<ByteView> parts;
            parts.reserve(result->chunks.size());
            for (const auto& chunk : result->chunks)
                parts.emplace_back(result->arena.data() + chunk.offset, chunk.size);
            if (auto pushed = stream.sink->push(parts, result); !pushed) return close_stream_io(found, pushed.error());
            stream.pushed += static_cast<std::uint32_t>(parts.size());
        }
        if (result->error) {
            // A write of an earlier chunk that failed came first.
            if (auto failed = stream.sink->drain()) return close_stream_io(found, std::move(*failed));
            return close_stream(found, *result->error, stream.logged_at);
        }
        try_finish(found);
    }

    // A file started before its turn is created new, in the folder that was
    // there when it was started; something that appeared at its path since
    // fails it with "File exists".
    bool create_ahead(typename std::map<std::size_t, Stream>::iterator found) {
        Stream& stream = found->second;
        const std::string name(stream.name);
        const int fd = ::openat(stream.folder->fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            close_stream_io(found, IoError::from_errno(errno));
            return false;
        }
        File created = File::adopt(fd);
        stream.folder.reset();
        ahead_entry(found->first).created = true;
        if (source_.file(found->first).executable)
            if (int bits = add_execute_bits(created.fd()); bits != 0) {
                close_stream_io(found, IoError::from_errno(bits));
                return false;
            }
        stream.sink = free_sink();
        stream.sink->begin(std::move(created));
        return true;
    }

    Ahead& ahead_entry(std::size_t file) {
        for (auto& a : ahead_)
            if (a.file == file) return a;
        fatal("tree writer: a file started ahead is not listed");
    }

    // The walk hands over file i: a file started ahead before it is passed.
    void hand_over(std::size_t i) {
        handed_ = i + 1;
        if (i <= unpassed_) return;
        unpassed_ = SIZE_MAX;
        for (auto& a : ahead_) {
            if (a.passed_at == UINT64_MAX && a.file < i) a.passed_at = next_log_place() - 1;
            if (a.passed_at == UINT64_MAX) unpassed_ = std::min(unpassed_, a.file);
        }
    }

    // Once every chunk of the stream's file is written and hashed: its
    // whole-file check, and the stream is done with.
    void try_finish(typename std::map<std::size_t, Stream>::iterator found) {
        Stream& stream = found->second;
        const std::size_t i = found->first;
        if (stream.pushed < source_.file(i).chunk_count || !stream.sink->idle()) return;
        auto finished = stream.sink->finish();  // closed before the whole-file check
        if (!finished) return close_stream_io(found, finished.error());
        if (auto failed = source_.check(i, finished->bytes, finished->digest)) {
            if (source_.remove_mismatched()) folders_->remove_file(stream.path);
            return close_stream(found, std::move(*failed), stream.logged_at);
        }
        close_stream(found, std::nullopt, stream.logged_at);
    }

    // Hands the decoded jobs of the created streams to their sinks, each
    // stream's in order, as far as the sinks have room, and finishes the
    // streams whose chunks are all written. True when anything moved.
    bool advance_streams() {
        bool moved = false;
        for (auto it = streams_.begin(); it != streams_.end();) {
            const auto next = std::next(it);
            Stream& stream = it->second;
            if (stream.sink || stream.ahead) {
                const std::size_t file = it->first;
                bool open = true;
                while (open && !stream.pieces.empty() && stream.pieces.front()->ready.load(std::memory_order_acquire) &&
                       (!stream.sink || !stream.sink->full())) {
                    const ResultPtr piece = std::move(stream.pieces.front());
                    stream.pieces.pop_front();
                    consume_piece(piece);
                    moved = true;
                    open = streams_.contains(file);
                }
                if (open && stream.pieces.empty() && stream.sink) {
                    try_finish(it);
                    moved = moved || !streams_.contains(file);
                }
            }
            it = next;
        }
        return moved;
    }

    // The stream is done with; an error (found at logged_at) is the file's
    // failure. The failure of a creation is recorded already.
    void close_stream(typename std::map<std::size_t, Stream>::iterator stream, std::optional<Error> error,
                      std::uint64_t logged_at, bool redo = false) {
        if (FileSink* sink = stream->second.sink) {
            (void)sink->drain();
            free_sinks_.push_back(sink);
        }
        const std::size_t file = stream->first;
        if (stream->second.ahead) {
            // Whatever the walk logged before it passed the file is before it.
            logged_at = ahead_entry(file).passed_at;
            --ahead_live_;
        }
        std::erase_if(planning_, [&](const auto& planned) { return planned.first == file; });
        streams_.erase(stream);
        stream_done();
        if (error) fail_at(file, std::move(*error), logged_at, redo);
    }

    void close_stream_io(typename std::map<std::size_t, Stream>::iterator stream, IoError error) {
        const bool redo = is_system_failure(error);
        const std::uint64_t logged_at = stream->second.logged_at;
        close_stream(stream, source_.io(std::move(error)), logged_at, redo);
    }

    // Streams that are left close where they stand (after a failure, or a
    // stop), their files as far as they were written.
    void drain_streams() {
        for (auto& [file, stream] : streams_)
            if (stream.sink) {
                (void)stream.sink->drain();
                free_sinks_.push_back(stream.sink);
            }
        streams_.clear();
        planning_.clear();
    }

    // Every stream of a file before the first failure goes to its end, as the
    // loop writes those files whole.
    void finish_streams() {
        while (!stop_.stop_requested()) {
            const std::size_t before = failure_ ? failure_->file : files_;
            complete_before(before);
            if (!failure_ || failure_->file == before) return;
        }
    }

    // At most kStreams streams live at once, so one is always free here.
    FileSink* free_sink() {
        FileSink* sink = free_sinks_.back();
        free_sinks_.pop_back();
        return sink;
    }

    // The loop's first error is the earliest file's: a later failure found
    // first gives way to it.
    void fail_at(std::size_t file, Error error, std::uint64_t logged_at, bool redo = false) {
        if (failure_ && failure_->file <= file) return;
        failure_.emplace(Failure{file, std::move(error), logged_at, redo});
        stop_after_ = file;
    }

    void fail_io(std::size_t file, IoError error, std::uint64_t logged_at) {
        const bool redo = is_system_failure(error);
        fail_at(file, source_.io(std::move(error)), logged_at, redo);
    }

    std::uint64_t next_log_place() const { return log_start_ + log_.size(); }

    // The root is made, as any folder, when the first file needs it; false
    // (the failure recorded for file i) when it cannot be.
    bool open_folders(std::size_t i) {
        if (folders_) return true;
        auto opened = TreeFolders::open(*root_);
        if (!opened) {
            fail_io(i, opened.error(), next_log_place() - 1);
            return false;
        }
        folders_.emplace(std::move(*opened));
        folders_->on_folder_made([this](std::string_view made) {
            ++folders_made_;
            log_.push_back({std::string(made), true});
            seen_.add_folder(made);
        });
        return true;
    }

    // Creates the file, new where nothing is there; anything that is there,
    // or may be there (`taken`), is replaced only once every file before it
    // is known to be complete.
    std::optional<File> create(std::string_view relative, std::size_t i, bool taken) {
        if (!open_folders(i)) return std::nullopt;
        std::expected<File, int> created = std::unexpected(EEXIST);
        if (!taken) created = folders_->create(relative, true);
        if (!created && created.error() == EEXIST) {
            if (!complete_before(i)) return std::nullopt;
            created = folders_->create(relative, false);
        }
        if (!created) {
            fail_io(i, IoError::from_errno(created.error()), next_log_place() - 1);
            return std::nullopt;
        }
        log_.push_back({std::string(relative), false});
        return std::move(*created);
    }

    // Whether something this run has put down, or has yet to put down, may be
    // at the file's path or in the way of its folders: a file at the same path
    // before it (two entries may name one path), a folder made there, or a
    // file at one of its folders' paths. The helpers may not have created
    // that file yet, so such a file waits for every file before it and then
    // goes as in the loop. The folders of a file are looked at when they are
    // not the last file's: once made, a file at one of them fails anyway.
    bool path_taken(std::string_view relative) {
        bool taken = seen_.add_file(relative);
        const std::size_t slash = relative.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
        if (folder != checked_folder_) {
            checked_folder_ = folder;
            for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
                if (seen_.has_file(folder.substr(0, end))) taken = true;
                if (end == std::string_view::npos) break;
            }
        }
        return taken;
    }

    Error cancelled() const { return source_.io(IoError::from_errno(ECANCELED)); }

    // After a failure of the system's (a full disk), once every file before
    // it is complete and everything created after it is taken away: the files
    // from there on one at a time, chunk by chunk, as the loop writes them,
    // so that where it fails and what it leaves are the loop's.
    std::expected<void, Error> finish_in_order(std::size_t from) {
        Buffer slot;
        Buffer scratch;
        for (std::size_t i = from; i < files_; ++i) {
            if (stop_.stop_requested()) return std::unexpected(cancelled());
            auto relative = source_.path(i);
            if (!relative) return std::unexpected(std::move(relative.error()));
            if (!folders_) {
                auto opened = TreeFolders::open(*root_);
                if (!opened) return std::unexpected(source_.io(opened.error()));
                folders_.emplace(std::move(*opened));
            }
            auto created = folders_->create(*relative, false);
            if (!created) return std::unexpected(source_.io(IoError::from_errno(created.error())));
            File out = std::move(*created);
            const TreeFile shape = source_.file(i);
            if (shape.executable)
                if (int bits = add_execute_bits(out.fd()); bits != 0)
                    return std::unexpected(source_.io(IoError::from_errno(bits)));
            Sha256 hash;
            std::uint64_t bytes = 0;
            for (std::uint32_t k = 0; k < shape.chunk_count; ++k) {
                if (stop_.stop_requested()) return std::unexpected(cancelled());
                const std::uint64_t position = shape.first_chunk + k;
                if (position >= source_.chunk_count()) return std::unexpected(source_.missing_chunk(position));
                slot.resize_anew(slot_bytes(source_, position));
                auto decoded = source_.decode(position, std::span(slot.data(), slot.size()), scratch);
                if (!decoded) return std::unexpected(std::move(decoded.error()));
                const ByteView plain(slot.data(), decoded->size);
                hash.update(plain);
                bytes += plain.size();
                if (auto written = out.write_all(plain); !written) return std::unexpected(source_.io(written.error()));
            }
            out = File();
            if (auto failed = source_.check(i, bytes, hash.finish())) {
                if (source_.remove_mismatched()) folders_->remove_file(*relative);
                return std::unexpected(std::move(*failed));
            }
        }
        return {};
    }

    // Waits until every file before file i is written and checked: the
    // helpers' writes, and the streams of earlier large files, which go on
    // while the results for later files wait. False when one of them failed.
    bool complete_before(std::size_t i) {
        only_streams_before_ = i;
        while (!stop_.stop_requested() && !streams_.empty() && streams_.begin()->first < i &&
               (!failure_ || failure_->file >= i)) {
            const std::uint32_t seen = events_->load(std::memory_order_acquire);
            fill();
            if (advance_streams()) continue;
            if (!streams_.begin()->second.sink && !streams_.begin()->second.ahead)
                fatal("tree writer: a stream waits for its first chunks");
            events_->wait(seen, std::memory_order_acquire);
        }
        only_streams_before_.reset();
        finish_batches();
        return !stop_.stop_requested() && (!failure_ || failure_->file > i);
    }

    // The next result of the walk (or a large file's first job) in file
    // order, once decoded, or nothing when all are taken. Meanwhile the
    // streams' later jobs go to their sinks as they are decoded.
    ResultPtr take_next() {
        for (;;) {
            const std::uint32_t seen = events_->load(std::memory_order_acquire);
            fill();
            const bool moved = advance_streams();
            if (!main_.empty() && main_.front()->ready.load(std::memory_order_acquire)) {
                ResultPtr next = std::move(main_.front());
                main_.pop_front();
                return next;
            }
            if (stop_.stop_requested() || (main_.empty() && !next_job_ && planning_done())) return nullptr;
            // The helpers get what there is before this thread waits.
            if (!batch_.files.empty()) {
                submit_batch();
                continue;
            }
            // A stream that closed may let the planning go on (a large file
            // the walk met while every stream was taken), and what woke this
            // thread for it has been counted already.
            if (moved) continue;
            // Woken by a job decoded, a chunk written and hashed, a result
            // given back or a stop.
            events_->wait(seen, std::memory_order_acquire);
        }
    }

    // ---- planning, on this thread

    bool planning_done() const { return (cursor_ >= files_ || cursor_ > stop_after_) && planning_.empty(); }

    // Plans jobs and hands them to the workers while results are free.
    void fill() {
        while (!stop_.stop_requested()) {
            if (!next_job_) next_job_ = plan();
            if (!next_job_) return;
            // A piece of a large file whose stream has closed (failed) since
            // the piece was planned, while it waited for a result: the file
            // is done with, and so is the piece.
            if (next_job_->stream && !streams_.contains(next_job_->file)) {
                next_job_.reset();
                continue;
            }
            auto result = spares_.try_take();
            // Past its limit only for the streams that a replaced file waits
            // for, which the results already out cannot serve.
            if (!result && only_streams_before_) result = spares_.take_beyond_limit();
            if (!result) return;  // every result is out; the writing gives them back
            // A large file's next piece goes before a walk job that waited for
            // a result: its hashing, which nothing can share, waits for it.
            if (!next_job_->stream && !only_streams_before_)
                if (auto piece = plan_pieces()) {
                    submit(*piece, std::move(result));
                    continue;
                }
            submit(*next_job_, std::move(result));
            next_job_.reset();
        }
    }

    void submit(const Job& job, ResultPtr result) {
        result->ready.store(false, std::memory_order_relaxed);
        if (job.stream && (job.k > 0 || streams_.at(job.file).ahead)) {
            streams_.at(job.file).pieces.push_back(result);
        } else {
            main_.push_back(result);
        }
        // The later pieces of a large file that is being hashed go before the
        // walk's jobs: its hashing, which nothing can share, waits for them.
        // Until its file is created they wait their turn, so that the jobs
        // the writing takes first are decoded first.
        const bool urgent = job.stream && job.k > 0 && streams_.at(job.file).sink != nullptr;
        pool_.post(
            [this, job, result] {
                decode(job, *result);
                result->ready.store(true, std::memory_order_release);
                signal(*events_);
            },
            urgent);
    }

    // The next job: the large files' streams first, in turns, each within
    // its budget (a file's hashing is the longest piece of work that cannot
    // be split, so it should never wait for chunks), then the walk.
    std::optional<Job> plan() {
        if (auto job = plan_pieces()) return job;
        if (auto job = plan_ahead()) return job;
        return plan_walk();
    }

    // The next piece of a large file being planned, in turns.
    std::optional<Job> plan_pieces() {
        for (std::size_t tries = planning_.size(); tries > 0 && !planning_.empty(); --tries)
            if (auto job = plan_piece(turn_++ % planning_.size())) return job;
        return std::nullopt;
    }

    // The largest file not yet begun, within reach of the walk, starts its
    // stream before its turn when nothing can be in its way: its folder is
    // there, nothing is at its path, and no file before it names its path or
    // a path below it. Its folder's absence may end with the walk, so such a
    // file is looked at again once a folder has been made.
    std::optional<Job> plan_ahead() {
        if (ahead_live_ == kAheadStreams || live_streams_ == kStreams || !folders_ || only_streams_before_ ||
            failure_ || stop_after_ != SIZE_MAX || ahead_tried_at_ == folders_made_)
            return std::nullopt;
        if (!candidates_listed_) list_candidates();
        for (std::size_t at = 0; at < candidates_.size();) {
            const std::size_t file = candidates_[at];
            if (file <= cursor_) {
                candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            }
            if (file - handed_ > kAheadFiles) {
                ++at;
                continue;
            }
            const Start start = start_ahead(file);
            if (start == Start::later) {
                ahead_tried_at_ = folders_made_;
                return std::nullopt;
            }
            candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(at));
            if (start == Start::started) return plan_piece(planning_.size() - 1);
        }
        return std::nullopt;
    }

    // The files of kAheadBytes or more, largest first.
    void list_candidates() {
        candidates_listed_ = true;
        std::vector<std::pair<std::uint64_t, std::size_t>> found;
        for (std::size_t i = 0; i < files_; ++i) {
            const TreeFile shape = source_.file(i);
            if (shape.chunk_count < 2 || shape.first_chunk + shape.chunk_count > source_.chunk_count()) continue;
            std::uint64_t bytes = 0;
            for (std::uint32_t k = 0; k < shape.chunk_count; ++k) bytes += slot_bytes(source_, shape.first_chunk + k);
            if (bytes >= kAheadBytes) found.push_back({bytes, i});
        }
        std::ranges::stable_sort(found, std::greater<>{}, &std::pair<std::uint64_t, std::size_t>::first);
        for (const auto& [bytes, i] : found) candidates_.push_back(i);
    }

    Start start_ahead(std::size_t file) {
        auto relative = source_.path(file);
        if (!relative || seen_.has_file(*relative)) return Start::refused;
        const std::size_t slash = relative->rfind('/');
        const std::string_view name = slash == std::string_view::npos ? *relative : relative->substr(slash + 1);
        if (name.size() > NAME_MAX) return Start::refused;
        auto folder =
            folders_->existing(slash == std::string_view::npos ? std::string_view() : relative->substr(0, slash));
        if (!folder) return folder.error() == ENOENT ? Start::later : Start::refused;
        struct stat st {};
        const std::string name_z(name);
        if (::fstatat((*folder)->fd(), name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return Start::refused;
        for (std::size_t j = handed_; j < file; ++j) {
            auto other = source_.path(j);
            if (!other) return Start::refused;
            if (*other == *relative || (other->size() > relative->size() && other->starts_with(*relative) &&
                                        (*other)[relative->size()] == '/'))
                return Start::refused;
        }
        seen_.add_file(*relative);
        ++live_streams_;
        ++ahead_live_;
        Stream& stream = streams_.try_emplace(file).first->second;
        stream.ahead = true;
        stream.path = *relative;
        stream.folder = std::move(*folder);
        stream.name = name;
        planning_.push_back({file, 0});
        ahead_.push_back({.file = file, .path = std::string(*relative)});
        unpassed_ = std::min(unpassed_, file);
        ahead_started_.push_back(file);
        return Start::started;
    }

    // The next chunks of the large file planning_[at].
    std::optional<Job> plan_piece(std::size_t at) {
        auto& [file, k] = planning_[at];
        if (file > stop_after_ || (only_streams_before_ && file >= *only_streams_before_)) {
            if (file > stop_after_) planning_.erase(planning_.begin() + static_cast<std::ptrdiff_t>(at));
            return std::nullopt;
        }
        Stream& stream = streams_.at(file);
        const std::uint64_t done = stream.sink ? stream.sink->done() : 0;
        if (stream.planned - done >= kStreamJobs) return std::nullopt;
        const TreeFile shape = source_.file(file);
        Job job{.stream = true, .file = file, .end = file + 1, .k = k};
        while (k < shape.chunk_count) {
            const std::uint64_t position = shape.first_chunk + k;
            if (position >= source_.chunk_count()) {
                job.missing = true;
                job.missing_file = file;
                job.missing_position = position;
                stop_after_ = std::min(stop_after_, file);
                break;
            }
            const std::size_t slot = slot_bytes(source_, position);
            if (job.chunks > 0 && (job.bytes + slot > kTreeJobBytes || job.chunks == kMaxJobChunks)) break;
            job.bytes += slot;
            ++job.chunks;
            ++k;
        }
        ++stream.planned;
        if (job.missing || k == shape.chunk_count) planning_.erase(planning_.begin() + static_cast<std::ptrdiff_t>(at));
        return job;
    }

    // The next run of whole small files; a large file met on the way starts
    // its stream, whose first chunks are the job.
    std::optional<Job> plan_walk() {
        while (cursor_ < files_ && std::ranges::find(ahead_started_, cursor_) != ahead_started_.end()) ++cursor_;
        if (only_streams_before_ || cursor_ >= files_ || cursor_ > stop_after_) return std::nullopt;
        if (is_large(cursor_)) {
            if (live_streams_ == kStreams) return std::nullopt;
            ++live_streams_;
            streams_.try_emplace(cursor_);
            planning_.push_back({cursor_, 0});
            ++cursor_;
            return plan_piece(planning_.size() - 1);
        }
        Job job{.stream = false, .file = cursor_, .end = cursor_};
        while (cursor_ < files_ && cursor_ <= stop_after_ && !is_large(cursor_)) {
            const TreeFile shape = source_.file(cursor_);
            std::size_t bytes = 0;
            bool missing = false;
            std::uint32_t fits = 0;
            for (; fits < shape.chunk_count; ++fits) {
                const std::uint64_t position = shape.first_chunk + fits;
                if (position >= source_.chunk_count()) {
                    missing = true;
                    job.missing_position = position;
                    break;
                }
                bytes += slot_bytes(source_, position);
            }
            if (job.end > job.file &&
                (job.bytes + bytes > kTreeJobBytes || job.chunks + fits > kMaxJobChunks || job.end - job.file >= 1024))
                break;
            job.bytes += bytes;
            job.chunks += fits;
            job.end = ++cursor_;
            if (missing) {
                job.missing = true;
                job.missing_file = job.end - 1;
                stop_after_ = std::min(stop_after_, job.missing_file);
                break;
            }
        }
        if (job.end == job.file) return std::nullopt;
        return job;
    }

    // A stream is done with when its file is finished or failed.
    void stream_done() { --live_streams_; }

    // The results and the workers' scratches the run will use are mapped
    // here, before any job runs: a worker that maps a buffer while the others
    // fault theirs in holds them all up on the process's memory map. Only
    // the pages written are ever touched.
    void map_buffers() {
        const std::uint64_t jobs = slots_.total / kTreeJobBytes + 1;
        std::vector<ResultPtr> results;
        while (results.size() < jobs) {
            auto result = spares_.try_take();
            if (!result) break;
            reserve_largest(result->arena);
            results.push_back(std::move(result));
        }
        std::vector<std::shared_ptr<Buffer>> scratches;
        while (scratches.size() < std::min<std::uint64_t>(pool_.size(), jobs)) {
            scratches.push_back(scratches_.try_take());
            reserve_largest(*scratches.back());
        }
    }

    void reserve_largest(Buffer& buffer) const {
        if (buffer.capacity() >= slots_.largest_job) return;
        buffer.clear();
        buffer.reserve(slots_.largest_job);
    }

    // On a worker: the job's chunks into its arena, back to back.
    void decode(const Job& job, Result& result) const {
        result.reset(job);
        // Results and scratches are given room for the largest job at once, so
        // that none grows later in the run: growing maps a buffer afresh, and
        // every change to the process's mappings holds up the page faults of
        // all the other workers.
        reserve_largest(result.arena);
        result.arena.resize_anew(job.bytes);
        // The source's room for a chunk's stored form is needed only while it
        // decodes: one a decoding worker, not one a result.
        const std::shared_ptr<Buffer> scratch = scratches_.try_take();
        reserve_largest(*scratch);
        std::size_t offset = 0;
        Digest last{};
        auto one = [&](std::uint64_t position) -> bool {
            if (stop_.stop_requested()) {
                result.error = cancelled();
                return false;
            }
            const std::span<std::uint8_t> slot(result.arena.data() + offset, slot_bytes(source_, position));
            auto decoded = source_.decode(position, slot, *scratch);
            if (!decoded) {
                result.error = std::move(decoded.error());
                return false;
            }
            result.chunks.push_back({offset, decoded->size});
            offset += decoded->size;
            last = decoded->digest;
            return true;
        };
        if (job.stream) {
            const TreeFile shape = source_.file(job.file);
            for (std::uint32_t c = 0; c < job.chunks; ++c)
                if (!one(shape.first_chunk + job.k + c)) return;
        } else {
            for (std::size_t i = job.file; i < job.end; ++i) {
                const TreeFile shape = source_.file(i);
                const std::size_t start = offset;
                const bool last_missing = job.missing && i == job.missing_file;
                std::uint32_t count = shape.chunk_count;
                if (last_missing) count = static_cast<std::uint32_t>(job.missing_position - shape.first_chunk);
                for (std::uint32_t k = 0; k < count; ++k)
                    if (!one(shape.first_chunk + k)) return;
                if (last_missing) break;
                result.whole.push_back(shape.chunk_count == 0 ? Digest{}
                                       : shape.chunk_count == 1
                                           ? last
                                           : sha256(ByteView(result.arena.data() + start, offset - start)));
            }
        }
        if (job.missing) result.error = source_.missing_chunk(job.missing_position);
    }

    // ---- the helpers that write small files

    // Hands the batch over once those before it leave room: in bytes, in
    // batches and in descriptors.
    void submit_batch() {
        if (batch_.files.empty()) return;
        const std::uint64_t bytes = batch_.bytes;
        while (!helpers_.empty() &&
               (!helpers_.fits(bytes) || held_descriptors_ + batch_descriptors_ > kPendingDescriptors))
            take_batch();
        helpers_.submit(std::move(batch_));
        batch_ = FileBatch{};
        pending_descriptors_.push_back(batch_descriptors_);
        held_descriptors_ += batch_descriptors_;
        batch_descriptors_ = 0;
        ++submitted_;
    }

    void take_batch() {
        BatchOutcome outcome = helpers_.take();
        held_descriptors_ -= pending_descriptors_.front();
        pending_descriptors_.pop_front();
        ++taken_;
        // A failure keeps the log from here on: nothing is settled.
        for (const std::uint64_t place : outcome.not_created)
            if (place >= log_start_ && place - log_start_ < log_.size()) log_[place - log_start_].created = false;
        if (outcome.failed_file) {
            fail_io(*outcome.failed_file, std::move(outcome.error), outcome.failed_at);
        } else if (!failure_ && streams_.empty()) {
            // Everything created up to the batch's last file is settled.
            while (log_start_ <= outcome.last_logged && !log_.empty()) {
                log_.pop_front();
                ++log_start_;
            }
        }
    }

    void finish_batches() {
        submit_batch();
        while (!helpers_.empty()) take_batch();
    }

    const Source& source_;
    const std::size_t files_;
    const std::stop_token stop_;
    const std::filesystem::path* root_ = nullptr;
    const Slots slots_;
    // Counts what the calling thread may be waiting for: a job decoded, a
    // chunk written and hashed, a result given back, a stop. Shared with
    // whatever may signal after the writer is gone.
    const std::shared_ptr<std::atomic<std::uint32_t>> events_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    Recycler<Result> spares_;  // results come back here once written
    mutable Recycler<Buffer> scratches_;

    // Planning.
    std::size_t cursor_ = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> planning_;  // large files and their next chunk
    std::size_t turn_ = 0;
    std::size_t live_streams_ = 0;  // planned and not yet finished
    std::size_t stop_after_ = SIZE_MAX;
    std::optional<std::size_t> only_streams_before_;
    std::optional<Job> next_job_;
    std::vector<std::size_t> candidates_;  // files that may start ahead, largest first
    bool candidates_listed_ = false;
    std::vector<std::size_t> ahead_started_;
    std::size_t ahead_live_ = 0;
    std::uint64_t folders_made_ = 0;
    std::uint64_t ahead_tried_at_ = UINT64_MAX;  // folders made when a file's folder was last missing

    // Writing.
    std::optional<TreeFolders> folders_;
    SeenPaths seen_;                   // the files and folders put down so far
    std::string_view checked_folder_;  // the folder of the last file, checked
    std::optional<Failure> failure_;
    std::deque<ResultPtr> main_;  // the walk's jobs and the streams' first ones, in file order
    std::map<std::size_t, Stream> streams_;
    std::array<std::unique_ptr<FileSink>, kStreams> sinks_;
    std::vector<FileSink*> free_sinks_;

    // What was created since the last point where every write before it was
    // known to have succeeded, in order; log_start_ is the place of its front.
    std::deque<Logged> log_;
    std::uint64_t log_start_ = 0;
    std::vector<Ahead> ahead_;         // files started before their turn, in order started
    std::size_t unpassed_ = SIZE_MAX;  // the first of them the walk has not passed
    std::size_t handed_ = 0;           // the files before this were handed over in order
    FileBatch batch_;
    // Descriptors held by the batch being made and by those handed over and
    // not yet taken back (oldest first; batch number taken_ at the front).
    std::size_t batch_descriptors_ = 0;
    std::deque<std::size_t> pending_descriptors_;
    std::size_t held_descriptors_ = 0;
    std::uint64_t submitted_ = 0;  // batches handed over so far: the number of the one being made
    std::uint64_t taken_ = 0;
    std::weak_ptr<const File> last_folder_;  // the folder of the last file to be created by the helpers
    std::uint64_t last_folder_batch_ = 0;    // the batch its descriptor is counted in
    FileHelpers helpers_;
    std::stop_callback<std::function<void()>> on_stop_;

    WorkerPool pool_;  // declared last: its jobs are done before anything they use goes
};

}  // namespace tree_detail

// Writes every file of the source below root (made with its missing parents
// first), decoding chunks on `workers` threads (0: default_worker_count()).
template <typename Source>
std::expected<void, typename Source::Error> write_tree(const Source& source, const std::filesystem::path& root,
                                                       std::size_t workers, std::stop_token stop = {}) {
    tree_detail::TreeWriter<Source> writer(source, workers, std::move(stop));
    return writer.run(root);
}

}  // namespace quorvel::base
