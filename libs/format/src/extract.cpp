#include "quorvel/format/extract.hpp"

#include <fmt/format.h>

#include <variant>

#include "quorvel/base/file_sink.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::format {

namespace fs = std::filesystem;
namespace ce = container_error;

namespace {

// One chunk as the sequential extraction would have it at the moment it
// writes it: its plain bytes, or the error that stops the extraction there.
struct OpenedChunk {
    base::Bytes stored;  // kept to be reused for a later chunk
    base::Bytes plain;
    std::optional<ContainerError> error;
};

// Walks the chunk runs of the entries in index order, ahead of the writing,
// and hands each chunk to the pool to be read, checked and opened.
class ChunkProducer {
public:
    ChunkProducer(const ContainerReader& reader, const std::vector<std::pair<std::string, IndexEntry>>& files,
                  const base::Key32* key, std::size_t workers)
        : reader_(reader), files_(files), key_(key), pool_(workers), window_(pool_, pool_.size() + 2) {
        // Every buffer is made once at the largest size it will hold, so
        // buffers are never reallocated while they go round.
        for (const auto& record : reader.chunks) {
            stored_capacity_ = std::max<std::size_t>(stored_capacity_, record.stored_size);
            plain_capacity_ = std::max<std::size_t>(plain_capacity_, std::size_t{record.uncompressed_size} + 1);
        }
    }

    // The next chunk in sequential order; every call matches one chunk of the
    // entries' runs, in order.
    OpenedChunk next() {
        while (!done_ && !window_.full()) produce();
        return window_.take();
    }

    void recycle(base::Bytes buffer) { spare_.push_back(std::move(buffer)); }

private:
    void produce() {
        while (file_ < files_.size() && k_ >= files_[file_].second.chunk_count) {
            ++file_;
            k_ = 0;
        }
        if (file_ == files_.size()) {
            done_ = true;
            return;
        }
        std::uint64_t i = std::uint64_t{files_[file_].second.first_chunk_index} + k_++;
        if (i >= reader_.chunks.size())
            return stop_with(ce::MalformedChunkTable{fmt::format("chunk {} out of bounds", i)});
        OpenedChunk chunk{take_spare(), take_spare(), std::nullopt};
        chunk.stored.reserve(std::max(stored_capacity_, plain_capacity_));
        chunk.plain.reserve(std::max(stored_capacity_, plain_capacity_));
        window_.submit([this, chunk = std::move(chunk), i]() mutable {
            open(static_cast<std::uint32_t>(i), chunk);
            return std::move(chunk);
        });
    }

    void open(std::uint32_t i, OpenedChunk& chunk) const {
        if (auto read = read_stored_chunk_into(reader_, i, chunk.stored); !read) {
            chunk.error = read.error();
            return;
        }
        const auto& record = reader_.chunks[i];
        auto aad = chunk_aad(reader_.metadata.game_id, reader_.metadata.release_id, record.file_id, record.chunk_index,
                             record.content_id);
        auto opened = open_chunk_in_place(chunk.stored, record.chunk_index, record.uncompressed_size, record.content_id,
                                          record.compression == CompressionKind::zstd,
                                          record.encryption == EncryptionKind::xchacha20_poly1305, record.nonce, key_,
                                          aad, chunk.plain);
        if (!opened) chunk.error = opened.error();
    }

    template <typename V>
    void stop_with(V error) {
        done_ = true;
        window_.submit([error = ContainerError(std::move(error))] { return OpenedChunk{{}, {}, error}; });
    }

    base::Bytes take_spare() {
        if (spare_.empty()) return {};
        auto b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }

    const ContainerReader& reader_;
    const std::vector<std::pair<std::string, IndexEntry>>& files_;
    const base::Key32* key_;
    std::size_t file_ = 0;
    std::uint64_t k_ = 0;
    bool done_ = false;
    std::vector<base::Bytes> spare_;
    std::size_t stored_capacity_ = 0;
    std::size_t plain_capacity_ = 0;
    base::WorkerPool pool_;
    base::OrderedWindow<OpenedChunk> window_;  // declared last: drained first
};

}  // namespace

Result<std::vector<std::pair<std::string, IndexEntry>>> resolve_index_paths(const FileIndex& index) {
    std::vector<std::pair<std::string, IndexEntry>> out;
    out.reserve(std::min<std::size_t>(index.entries.size(), 4096));
    for (const auto& entry : index.entries) {
        auto path = entry_path(index, entry);
        if (!path) return std::unexpected(path.error());
        out.emplace_back(std::string(*path), entry);
    }
    return out;
}

Result<std::uint64_t> extract_container(const ContainerReader& reader, const fs::path& target, const base::Key32* key,
                                        const ExtractOptions& options) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));

    auto files = resolve_index_paths(reader.index);
    if (!files) return std::unexpected(files.error());

    ChunkProducer chunks(reader, *files, key, options.workers);
    // Each file is written and hashed on two threads of the sink's while the
    // next chunks are fetched; the sink behaves as a plain loop would.
    base::FileSink sink;
    for (const auto& [path, entry] : *files) {
        auto out_path = safe_extract_path(target, path);
        if (!out_path) return std::unexpected(out_path.error());
        if (out_path->has_parent_path()) {
            fs::create_directories(out_path->parent_path(), ec);
            if (ec) return io_failure(base::IoError::from_error_code(ec));
        }
        auto out = base::File::create(*out_path);
        if (!out) return io_failure(out.error());

        sink.begin(std::move(*out));
        for (std::uint32_t k = 0; k < entry.chunk_count; ++k) {
            OpenedChunk chunk = chunks.next();
            if (chunk.error) {
                // A write of an earlier chunk that failed came first.
                if (auto failed = sink.drain()) return io_failure(*failed);
                return std::unexpected(std::move(*chunk.error));
            }
            auto pushed = sink.push(std::move(chunk.plain));
            if (!pushed) return io_failure(pushed.error());
            if (*pushed) chunks.recycle(std::move(**pushed));
            chunks.recycle(std::move(chunk.stored));
        }
        auto finished = sink.finish();  // closed before the whole-file check
        if (!finished) return io_failure(finished.error());
        const auto& [computed, written] = *finished;
        if (written != entry.original_size || computed != entry.content_hash) {
            fs::remove(*out_path, ec);
            return fail(ce::IntegrityMismatch{path, digest_to_hex(entry.content_hash), digest_to_hex(computed)});
        }
    }
    return static_cast<std::uint64_t>(files->size());
}

}  // namespace quorvel::format
