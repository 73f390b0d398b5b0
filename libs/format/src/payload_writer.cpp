#include "payload_writer.hpp"

#include <sys/stat.h>

#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "quorvel/base/fatal.hpp"
#include "quorvel/base/folder_opener.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/recycler.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"

namespace quorvel::format::detail {

namespace {

// A job takes chunks until they reach this much input, and at least one.
constexpr std::uint64_t kJobBytes = std::uint64_t{1} << 20;
constexpr std::size_t kMaxJobChunks = 4096;
constexpr std::size_t kMaxJobFiles = 1024;
// Jobs whose stored bytes wait to be written, and pieces of large files that
// wait to be hashed.
constexpr std::size_t kWriteDepth = 2;
constexpr std::size_t kHashDepth = 2;

std::uint64_t chunks_of(std::uint64_t size, std::uint32_t chunk_size) {
    return size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
}

// Reads from offset until out is full or the file ends.
base::IoResult<std::size_t> read_at(const base::File& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = file.read_some_at(offset + done, out.subspan(done));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

// A run of one file's chunks inside a job, as planned.
struct Segment {
    std::size_t file = 0;
    std::uint64_t first = 0;  // the file's chunk the run starts at
    std::uint64_t count = 0;  // its planned chunks
    bool ends_file = false;   // the run holds the file's last planned chunk, or the file has none
    bool redo = false;        // left to the calling thread, from `first` on
    // The planner's open file, for the runs of a file that spans jobs; a file
    // that lies whole in one job is opened by its worker.
    std::shared_ptr<const base::File> shared;
};

struct Job {
    std::uint64_t first_chunk_index = 0;
    std::vector<Segment> segments;
    std::uint64_t plain_bytes = 0;
    std::uint64_t stored_bytes = 0;  // room for the sealed chunks
};

// What a worker made of a job.
struct Sealed {
    struct Chunk {
        std::size_t file = 0;
        std::size_t plain_offset = 0;
        std::uint32_t plain_size = 0;
        std::uint32_t stored_size = 0;
        bool compressed = false;
        bool encrypted = false;
        base::AeadNonce nonce{};
        base::Digest content_id{};
        base::Digest stored_hash{};
    };
    struct Run {
        std::size_t file = 0;
        std::size_t first = 0;  // into chunks
        std::size_t count = 0;
        bool ends_file = false;
        std::optional<base::Digest> content_hash;  // when the whole file was read here
    };
    struct Redo {
        std::size_t file = 0;
        std::uint64_t chunk = 0;
    };

    // The job's lists are made in the write's memory. Its buffers map their
    // own storage: carved from the memory's huge pages, a buffer of a 4 MiB
    // piece and its page of margin would hold three of them.
    explicit Sealed(std::pmr::memory_resource* memory) : chunks(memory), runs(memory), nonces(memory) {}

    base::Buffer plain;
    base::Buffer stored;  // the stored chunks back to back
    std::size_t stored_size = 0;
    ChunkCompressor* compressor = nullptr;  // lent for the job's sealing
    std::pmr::vector<Chunk> chunks;
    std::pmr::vector<Run> runs;
    std::optional<Redo> redo;  // where the job stopped
    // The nonces of the job's chunks, drawn in one call: for a job of small
    // files, one system call a chunk costs as much as sealing the chunk.
    std::pmr::vector<base::AeadNonce> nonces;
    std::size_t nonces_used = 0;

    void reset() {
        stored_size = 0;
        nonces_used = 0;
        chunks.clear();
        runs.clear();
        redo.reset();
    }
};

// Plans the sorted files into jobs from their measured sizes.
class Planner {
public:
    Planner(const std::vector<CollectedFile>& files, const FileSizes& sizes, std::uint32_t chunk_size)
        : files_(files), sizes_(sizes), chunk_size_(chunk_size) {}

    bool paused() const { return paused_ || file_ == files_.size(); }

    // The next job, or nothing when every file is planned or planning waits
    // for a redo.
    std::optional<Job> next() {
        if (paused()) return std::nullopt;
        Job job{next_index_, {}, 0, 0};
        std::size_t chunks = 0;
        while (file_ < files_.size() && job.segments.size() < kMaxJobFiles) {
            if (!sizes_[file_]) {
                if (!job.segments.empty()) break;
                // Nothing known of it: the calling thread reads it, and
                // planning goes on after it.
                job.segments.push_back({file_, 0, 0, false, true, nullptr});
                paused_ = true;
                return job;
            }
            const std::uint64_t size = *sizes_[file_];
            const std::uint64_t n = chunks_of(size, chunk_size_);
            Segment segment{file_, k_, 0, false, false, nullptr};
            while (k_ + segment.count < n && chunks < kMaxJobChunks) {
                const std::uint64_t length = chunk_length(size, n, k_ + segment.count);
                if (chunks > 0 && job.plain_bytes + length > kJobBytes) break;
                job.plain_bytes += length;
                job.stored_bytes += sealed_capacity(static_cast<std::size_t>(length));
                ++segment.count;
                ++chunks;
            }
            segment.ends_file = k_ + segment.count == n;
            if (segment.count == 0 && !segment.ends_file) break;  // the job is full
            if (!(k_ == 0 && segment.ends_file)) {
                if (open_file_ != file_) {
                    auto opened = base::File::open_read(files_[file_].absolute_path);
                    if (!opened) {
                        // Its turn tells the error.
                        if (!job.segments.empty()) break;
                        job.segments.push_back({file_, 0, 0, false, true, nullptr});
                        paused_ = true;
                        return job;
                    }
                    open_ = std::make_shared<const base::File>(std::move(*opened));
                    open_file_ = file_;
                }
                segment.shared = open_;
            }
            job.segments.push_back(segment);
            k_ += segment.count;
            if (!segment.ends_file) break;
            ++file_;
            k_ = 0;
            open_.reset();
            open_file_ = SIZE_MAX;
        }
        if (job.segments.empty()) return std::nullopt;
        next_index_ += chunks;
        return job;
    }

    // Planning goes on at file `file`, whose first chunk gets `chunk_index`.
    void resume(std::size_t file, std::uint64_t chunk_index) {
        file_ = file;
        k_ = 0;
        next_index_ = chunk_index;
        paused_ = false;
        open_.reset();
        open_file_ = SIZE_MAX;
    }

    std::uint64_t chunk_length(std::uint64_t size, std::uint64_t n, std::uint64_t k) const {
        return k + 1 < n ? chunk_size_ : size - (n - 1) * chunk_size_;
    }

private:
    const std::vector<CollectedFile>& files_;
    const FileSizes& sizes_;
    const std::uint32_t chunk_size_;
    std::size_t file_ = 0;
    std::uint64_t k_ = 0;
    std::uint64_t next_index_ = 0;
    bool paused_ = false;
    std::shared_ptr<const base::File> open_;
    std::size_t open_file_ = SIZE_MAX;
};

// Plain bytes and their sealed form, for the chunks the calling thread seals
// itself.
struct Owned {
    base::Buffer plain;
    base::Buffer stored;
};

class PayloadWriter {
public:
    PayloadWriter(const std::vector<CollectedFile>& files, const FileSizes& sizes, const ContainerWriteOptions& options,
                  const base::Key32* key, base::File& output, base::WorkerPool& pool, std::pmr::memory_resource& memory)
        : files_(files),
          sizes_(sizes),
          options_(options),
          key_(key),
          output_(output),
          planner_(files, sizes, options.chunk_size),
          payload_{.entries = {}, .records = std::pmr::vector<ChunkRecord>(&memory), .size = 0},
          spares_(jobs_limit(pool.size(), options.chunk_size), {},
                  [memory = &memory] { return std::make_unique<Sealed>(memory); }),
          compressors_(pool.size(), {}, [memory = &memory] { return std::make_unique<ChunkCompressor>(memory); }),
          window_(pool, pool.size() + 2) {
        // Room for every planned record and entry at once: grown by doubling,
        // a list of many small files is copied and faulted in again and again.
        std::uint64_t planned = 0;
        for (const auto& size : sizes)
            if (size) planned += chunks_of(*size, options.chunk_size);
        payload_.records.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(planned, kMaxChunkCount)));
        payload_.entries.reserve(files.size());
    }

    ~PayloadWriter() {
        while (!writes_.empty()) take_write();
        while (!hashes_.empty()) take_hash();
    }

    Result<Payload> run() {
        for (;;) {
            fill_window();
            if (window_.empty()) {
                if (planner_.paused() && !next_job_) break;
                // A job waits for room: the writing and hashing give it back.
                if (!writes_.empty()) {
                    take_write();
                } else if (!hashes_.empty()) {
                    take_hash();
                } else {
                    base::fatal("container writer: every job is held by the writing");
                }
                continue;
            }
            auto sealed = window_.take();
            if (auto consumed = consume(sealed); !consumed) return stop(consumed.error());
        }
        while (!writes_.empty()) take_write();
        if (write_failure_) return io_failure(*write_failure_);
        while (!hashes_.empty()) take_hash();
        for (const auto& [entry, slot] : pending_hashes_)
            payload_.entries[entry].content_hash = hash_slots_[slot].digest;
        return std::move(payload_);
    }

private:
    // The jobs that may exist at once, wherever they are (sealing, waiting
    // to be written or hashed): one a worker, and those that the writing and
    // hashing queues and the job being recorded hold, so that they never
    // starve the sealing.
    static std::size_t jobs_limit(std::size_t workers, std::uint32_t chunk_size) {
        const std::uint64_t job = 2 * (std::max<std::uint64_t>(kJobBytes, chunk_size) + 4096);
        return base::pipeline_jobs(workers, job, kWriteDepth + kHashDepth);
    }

    // The first failure: a write that failed before it comes first.
    std::unexpected<ContainerError> stop(ContainerError error) {
        while (!writes_.empty()) take_write();
        if (write_failure_) return io_failure(*write_failure_);
        return std::unexpected(std::move(error));
    }

    void fill_window() {
        while (!planner_.paused() || next_job_) {
            if (!next_job_) next_job_ = planner_.next();
            if (!next_job_) return;
            if (!window_.fits(0)) return;
            auto sealed = spares_.try_take();
            if (!sealed) return;  // every job is out; the writing gives them back
            window_.submit([this, job = std::move(*next_job_), sealed = std::move(sealed)]() mutable {
                seal_job(job, *sealed);
                return sealed;
            });
            next_job_.reset();
        }
    }

    // ---- on the workers

    void seal_job(const Job& job, Sealed& out) const {
        // A compression context for the job: as many exist as jobs are sealed
        // at once, not one for every worker thread there is.
        auto compressor = compressors_.try_take();
        out.reset();
        out.compressor = compressor.get();
        out.plain.resize(job.plain_bytes + 1);  // a byte more shows a file that grew
        out.stored.resize(job.stored_bytes);
        std::size_t plain_at = 0;
        std::uint64_t index = job.first_chunk_index;
        if (key_ != nullptr) {
            std::size_t planned = 0;
            for (const auto& segment : job.segments) planned += segment.count;
            static_assert(sizeof(base::AeadNonce) == base::AeadNonce{}.size());
            out.nonces.resize(planned);
            if (planned != 0)
                base::fill_random(std::span(out.nonces.front().data(), planned * sizeof(base::AeadNonce)));
        }
        base::FolderOpener folders;  // a job's files are mostly of one folder
        for (const auto& segment : job.segments) {
            if (segment.redo) {
                out.redo = Sealed::Redo{segment.file, segment.first};
                return;
            }
            Sealed::Run run{segment.file, out.chunks.size(), 0, segment.ends_file, std::nullopt};
            const std::uint64_t size = *sizes_[segment.file];
            const std::uint64_t n = chunks_of(size, options_.chunk_size);
            std::optional<std::uint64_t> parted;  // the chunk where the file parted from the plan
            if (!segment.shared) {
                parted = read_whole(folders, segment.file, size, n, plain_at, index, out, run);
            } else {
                parted = read_pieces(segment, size, n, plain_at, index, out, run);
            }
            if (parted) {
                // The chunks of the file before the chunk that parted stand:
                // they are the same whichever thread reads them.
                run.count = out.chunks.size() - run.first;
                run.ends_file = false;
                run.content_hash.reset();
                if (run.count > 0) out.runs.push_back(run);
                out.redo = Sealed::Redo{segment.file, *parted};
                return;
            }
            run.count = out.chunks.size() - run.first;
            out.runs.push_back(run);
        }
    }

    // A file read whole into the job: its chunks, and its SHA-256.
    std::optional<std::uint64_t> read_whole(base::FolderOpener& folders, std::size_t file, std::uint64_t size,
                                            std::uint64_t n, std::size_t& plain_at, std::uint64_t& index, Sealed& out,
                                            Sealed::Run& run) const {
        auto in = folders.open_read(files_[file].absolute_path);
        if (!in) return 0;
        const std::span<std::uint8_t> room(out.plain.data() + plain_at, static_cast<std::size_t>(size) + 1);
        auto got = in->read_fill(room);
        if (!got || *got > size || chunks_of(*got, options_.chunk_size) != n) return 0;
        const std::size_t start = plain_at, stored_start = out.stored_size;
        const std::uint64_t first_index = index;
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(options_.chunk_size, *got - k * options_.chunk_size));
            if (!seal_one(file, plain_at, length, index, out)) {
                out.chunks.resize(run.first);
                plain_at = start;
                out.stored_size = stored_start;
                index = first_index;
                return 0;
            }
        }
        run.content_hash = n == 0   ? base::sha256({})
                           : n == 1 ? out.chunks.back().content_id
                                    : base::sha256(base::ByteView(out.plain.data() + start, *got));
        return std::nullopt;
    }

    // Pieces of a file that spans jobs, read from the planner's open file.
    std::optional<std::uint64_t> read_pieces(const Segment& segment, std::uint64_t size, std::uint64_t n,
                                             std::size_t& plain_at, std::uint64_t& index, Sealed& out,
                                             Sealed::Run&) const {
        for (std::uint64_t k = segment.first; k < segment.first + segment.count; ++k) {
            const bool last = k + 1 == n;
            const std::uint64_t length = planner_.chunk_length(size, n, k);
            const std::span<std::uint8_t> room(out.plain.data() + plain_at,
                                               static_cast<std::size_t>(length) + (last ? 1 : 0));
            auto got = read_at(*segment.shared, k * options_.chunk_size, room);
            if (!got || (last ? (*got == 0 || *got > length) : *got != length)) return k;
            if (!seal_one(segment.file, plain_at, *got, index, out)) return k;
        }
        return std::nullopt;
    }

    // Hashes and seals the plain bytes at plain_at into the stored arena.
    bool seal_one(std::size_t file, std::size_t& plain_at, std::size_t length, std::uint64_t& index,
                  Sealed& out) const {
        const base::ByteView plain(out.plain.data() + plain_at, length);
        Sealed::Chunk chunk{.file = file, .plain_offset = plain_at, .plain_size = static_cast<std::uint32_t>(length)};
        chunk.content_id = base::sha256(plain);
        auto aad = chunk_aad(options_.game_id, options_.release_id, static_cast<std::uint32_t>(file + 1),
                             static_cast<std::uint32_t>(index), chunk.content_id);
        const std::span<std::uint8_t> room(out.stored.data() + out.stored_size, sealed_capacity(length));
        // A job seals at most its planned chunks; past them (never), a nonce
        // is drawn for the chunk.
        const base::AeadNonce* nonce =
            key_ != nullptr && out.nonces_used < out.nonces.size() ? &out.nonces[out.nonces_used++] : nullptr;
        auto sealed =
            seal_chunk_to(plain, compress(file), options_.compression_level, key_, aad, room, out.compressor, nonce);
        if (!sealed) return false;  // the calling thread meets the same failure when it redoes the file
        chunk.stored_size = static_cast<std::uint32_t>(sealed->size);
        chunk.compressed = sealed->compressed;
        chunk.encrypted = sealed->encrypted;
        chunk.nonce = sealed->nonce;
        chunk.stored_hash = base::sha256(room.first(sealed->size));
        out.chunks.push_back(chunk);
        out.stored_size += sealed->size;
        plain_at += length;
        ++index;
        return true;
    }

    bool compress(std::size_t file) const {
        return options_.compress && !is_precompressed_extension(files_[file].relative_path);
    }

    // ---- on the calling thread

    Result<void> consume(const std::shared_ptr<Sealed>& sealed) {
        if (write_failure_) return io_failure(*write_failure_);
        for (const auto& run : sealed->runs) {
            if (!entry_open_) start_entry(run.file);
            for (std::size_t c = run.first; c < run.first + run.count; ++c) {
                const auto& chunk = sealed->chunks[c];
                add_record(chunk.file, chunk.plain_size, chunk.stored_size, chunk.compressed, chunk.encrypted,
                           chunk.nonce, chunk.content_id, chunk.stored_hash);
                if (!run.content_hash)
                    hash(base::ByteView(sealed->plain.data() + chunk.plain_offset, chunk.plain_size), sealed);
            }
            if (run.ends_file) finish_entry(run.file, run.content_hash);
        }
        if (sealed->stored_size != 0) write(base::ByteView(sealed->stored.data(), sealed->stored_size), sealed);
        if (!sealed->redo) return {};

        // Everything planned after this point was planned on a size that did
        // not hold: dropped, and planning resumes after the redone file.
        while (!window_.empty()) (void)window_.take();
        next_job_.reset();
        const auto [file, chunk] = *sealed->redo;
        if (auto redone = redo(file, chunk); !redone) return redone;
        planner_.resume(file + 1, payload_.records.size());
        return {};
    }

    // The file from chunk k on, read and sealed here as the sequential writer
    // does: fill a chunk until it is full or a read gives nothing.
    Result<void> redo(std::size_t file, std::uint64_t k) {
        if (!entry_open_) start_entry(file);
        if (!hashing_) start_hash();
        auto in = base::File::open_read(files_[file].absolute_path);
        if (!in) return io_failure(in.error());
        std::uint64_t offset = k * options_.chunk_size;
        for (;;) {
            auto owned = std::make_shared<Owned>();
            owned->plain.resize(options_.chunk_size);
            // A file read from its start is read as a stream, whatever it is;
            // the rest of a file read in pieces goes on at its offset.
            auto got = k == 0 ? in->read_fill(owned->plain.span()) : read_at(*in, offset, owned->plain.span());
            if (!got) return io_failure(got.error());
            if (*got == 0) break;
            owned->plain.resize(*got);
            const base::Digest content_id = base::sha256(owned->plain.view());
            const auto index = static_cast<std::uint32_t>(payload_.records.size());
            auto aad = chunk_aad(options_.game_id, options_.release_id, static_cast<std::uint32_t>(file + 1), index,
                                 content_id);
            owned->stored.resize(sealed_capacity(*got));
            auto sealed = seal_chunk_to(owned->plain.view(), compress(file), options_.compression_level, key_, aad,
                                        owned->stored.span());
            if (!sealed) return std::unexpected(sealed.error());
            owned->stored.resize(sealed->size);
            add_record(file, static_cast<std::uint32_t>(*got), static_cast<std::uint32_t>(sealed->size),
                       sealed->compressed, sealed->encrypted, sealed->nonce, content_id,
                       base::sha256(owned->stored.view()));
            hash(owned->plain.view(), owned);
            write(owned->stored.view(), owned);
            offset += *got;
        }
        finish_entry(file, std::nullopt);
        return {};
    }

    void start_entry(std::size_t file) {
        current_ = IndexEntry{};
        current_.file_id = static_cast<std::uint32_t>(file + 1);
        current_.path_id = static_cast<std::uint32_t>(file);
        current_.first_chunk_index = static_cast<std::uint32_t>(payload_.records.size());
        current_.payload_offset = payload_.size;
        current_.compression = CompressionKind::none;
        entry_open_ = true;
        hashing_ = false;
    }

    void add_record(std::size_t file, std::uint32_t plain_size, std::uint32_t stored_size, bool compressed,
                    bool encrypted, const base::AeadNonce& nonce, const base::Digest& content_id,
                    const base::Digest& stored_hash) {
        payload_.records.push_back(ChunkRecord{
            .chunk_index = static_cast<std::uint32_t>(payload_.records.size()),
            .file_id = static_cast<std::uint32_t>(file + 1),
            .compression = compressed ? CompressionKind::zstd : CompressionKind::none,
            .encryption = encrypted ? EncryptionKind::xchacha20_poly1305 : EncryptionKind::none,
            .reserved = 0,
            .payload_offset = payload_.size,
            .stored_size = stored_size,
            .uncompressed_size = plain_size,
            .nonce = nonce,
            .content_id = content_id,
            .stored_hash = stored_hash,
        });
        current_.original_size += plain_size;
        current_.stored_size += stored_size;
        current_.chunk_count += 1;
        if (compressed) current_.compression = CompressionKind::zstd;
        payload_.size += stored_size;
    }

    void finish_entry(std::size_t file, const std::optional<base::Digest>& content_hash) {
        const auto& input = files_[file];
        current_.file_type = input.category;
        current_.encryption = key_ ? EncryptionKind::xchacha20_poly1305 : EncryptionKind::none;
        current_.flags = input.executable ? 1 : 0;
        if (content_hash) {
            current_.content_hash = *content_hash;
        } else {
            if (!hashing_) start_hash();  // a file without chunks read here
            const std::size_t slot = hash_slots_.size() - 1;
            hashes_.submit([this, slot] {
                hash_slots_[slot].digest = hash_slots_[slot].hash.finish();
                return 0;
            });
            hash_keep_.emplace_back();
            pending_hashes_.emplace_back(payload_.entries.size(), slot);
            trim_hashes();
        }
        payload_.entries.push_back(current_);
        entry_open_ = false;
        hashing_ = false;
    }

    // ---- the hashing and writing threads

    struct HashSlot {
        base::Sha256 hash;
        base::Digest digest{};
    };

    void start_hash() {
        hash_slots_.emplace_back();
        hashing_ = true;
    }

    void hash(base::ByteView bytes, std::shared_ptr<const void> keep) {
        if (!hashing_) start_hash();
        HashSlot* slot = &hash_slots_.back();
        hashes_.submit([slot, bytes] {
            slot->hash.update(bytes);
            return 0;
        });
        hash_keep_.push_back(std::move(keep));
        trim_hashes();
    }

    void trim_hashes() {
        while (hashes_.in_flight() > kHashDepth) take_hash();
    }
    void take_hash() {
        (void)hashes_.take();
        hash_keep_.pop_front();
    }

    void write(base::ByteView bytes, std::shared_ptr<const void> keep) {
        writes_.submit([this, bytes]() -> base::IoResult<void> {
            if (write_failed_) return {};  // nothing after a failed write
            auto written = output_.write_all(bytes);
            if (!written) write_failed_ = true;
            return written;
        });
        write_keep_.push_back(std::move(keep));
        while (writes_.in_flight() > kWriteDepth) take_write();
    }
    void take_write() {
        auto written = writes_.take();
        write_keep_.pop_front();
        if (!written && !write_failure_) write_failure_ = written.error();
    }

    const std::vector<CollectedFile>& files_;
    const FileSizes& sizes_;
    const ContainerWriteOptions& options_;
    const base::Key32* key_;
    base::File& output_;

    Planner planner_;
    std::optional<Job> next_job_;

    Payload payload_;
    IndexEntry current_{};
    bool entry_open_ = false;
    bool hashing_ = false;  // the current file is hashed on the hashing thread

    // Whole-file digests of the files hashed on the hashing thread; a deque
    // keeps them in place as it grows.
    std::deque<HashSlot> hash_slots_;
    std::vector<std::pair<std::size_t, std::size_t>> pending_hashes_;  // (entry, slot)
    std::deque<std::shared_ptr<const void>> hash_keep_;
    std::deque<std::shared_ptr<const void>> write_keep_;
    bool write_failed_ = false;  // touched by the writing thread only
    std::optional<base::IoError> write_failure_;

    base::Recycler<Sealed> spares_;
    mutable base::Recycler<ChunkCompressor> compressors_;
    base::WorkerPool writer_{1, "qv-writer"};
    base::WorkerPool hasher_{1, "qv-hasher"};
    base::OrderedWindow<base::IoResult<void>> writes_{writer_, kWriteDepth + 1};
    base::OrderedWindow<int> hashes_{hasher_, kHashDepth + 2};
    base::OrderedWindow<std::shared_ptr<Sealed>> window_;  // declared last: drained first
};

}  // namespace

FileSizes measure_files(const std::vector<CollectedFile>& files, base::WorkerPool& pool,
                        std::pmr::memory_resource& memory) {
    FileSizes sizes(files.size(), &memory);
    constexpr std::size_t kBlock = 256;
    const std::size_t blocks = (files.size() + kBlock - 1) / kBlock;
    // A folder opener for each block: a block's files are mostly of one folder.
    base::parallel_for(pool, blocks, [&](std::size_t b) {
        base::FolderOpener folders;
        for (std::size_t i = b * kBlock; i < std::min(files.size(), (b + 1) * kBlock); ++i) {
            struct stat st {};
            if (folders.stat(files[i].absolute_path, st) == 0 && S_ISREG(st.st_mode))
                sizes[i] = static_cast<std::uint64_t>(st.st_size);
        }
    });
    return sizes;
}

Result<Payload> write_payload(const std::vector<CollectedFile>& files, const FileSizes& sizes,
                              const ContainerWriteOptions& options, const base::Key32* key, base::File& output,
                              base::WorkerPool& pool, std::pmr::memory_resource& memory) {
    PayloadWriter writer(files, sizes, options, key, output, pool, memory);
    return writer.run();
}

}  // namespace quorvel::format::detail
