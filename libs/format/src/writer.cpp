#include "quorvel/format/writer.hpp"

#include <zstd.h>

#include <algorithm>
#include <variant>

#include "quorvel/base/io.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/authentication_cbor.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/header.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/format/metadata.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::format {

namespace fs = std::filesystem;
namespace ce = container_error;

namespace {

// The writer's own check that each section fits the limit its reader applies,
// so that no container is reported written that the reader would refuse.
Result<void> check_section_limit(const char* section, std::size_t size, std::uint64_t limit) {
    if (size > limit) return fail(ce::SectionTooLarge{section, size, limit});
    return {};
}

// One step of the payload in the order the sequential writer takes them: a
// sealed chunk, the end of a file, or the failure that stopped the reading.
struct SealedItem {
    std::size_t file = 0;
    std::uint32_t chunk_index = 0;
    base::Bytes plain;
    SealedChunk sealed;
    base::Digest content_id{};
    base::Digest stored_hash{};
};
struct FileEnd {
    std::size_t file = 0;
    base::Digest content_hash{};
};
struct PayloadItem {
    std::variant<SealedItem, FileEnd, ContainerError> value;
};

// Reads the sorted files chunk by chunk on the calling thread, hands each
// chunk to the pool for hashing and sealing, and takes the results back in
// order. Reading runs ahead of writing by at most the window, so memory holds
// about two chunks per worker.
class PayloadWriter {
public:
    PayloadWriter(const std::vector<CollectedFile>& files, const ContainerWriteOptions& options, const base::Key32* key,
                  base::File& output)
        : files_(files),
          options_(options),
          key_(key),
          output_(output),
          pool_(options.workers),
          window_(pool_, pool_.size() + 2) {}

    Result<void> run() {
        start_entry();
        for (;;) {
            while (!producer_done_ && !window_.full()) produce();
            if (window_.empty()) return finish_write();
            if (auto consumed = consume(window_.take()); !consumed) return consumed;
        }
    }

    std::vector<IndexEntry>& entries() { return entries_; }
    std::vector<ChunkRecord>& records() { return records_; }
    std::uint64_t payload_size() const { return payload_size_; }

private:
    void produce() {
        if (!input_.is_open()) {
            if (next_file_ == files_.size()) {
                producer_done_ = true;
                return;
            }
            auto opened = base::File::open_read(files_[next_file_].absolute_path);
            if (!opened) return stop_with(opened.error());
            input_ = std::move(*opened);
            file_hash_ = base::Sha256();
        }

        base::Bytes buffer = take_buffer();
        buffer.reserve(options_.chunk_size);
        buffer.resize(options_.chunk_size);
        auto got = input_.read_fill(buffer);
        if (!got) return stop_with(got.error());
        if (*got == 0) {
            give_back(std::move(buffer));
            input_ = base::File();
            window_.submit([end = FileEnd{next_file_, file_hash_.finish()}] { return PayloadItem{end}; });
            ++next_file_;
            return;
        }
        buffer.resize(*got);
        file_hash_.update(buffer);

        SealedItem item;
        item.file = next_file_;
        item.chunk_index = next_chunk_++;
        item.plain = std::move(buffer);
        item.sealed = take_sealed();
        // Room for a frame that came out no smaller, and the tag: the buffer
        // is then never reallocated while it goes round.
        item.sealed.stored.reserve(ZSTD_COMPRESSBOUND(options_.chunk_size) + base::kAeadTagSize);
        bool compress = options_.compress && !is_precompressed_extension(files_[next_file_].relative_path);
        window_.submit([this, item = std::move(item), compress]() mutable { return seal(std::move(item), compress); });
    }

    PayloadItem seal(SealedItem item, bool compress) const {
        item.content_id = base::sha256(item.plain);
        auto aad = chunk_aad(options_.game_id, options_.release_id, static_cast<std::uint32_t>(item.file + 1),
                             item.chunk_index, item.content_id);
        auto sealed = seal_chunk_into(item.plain, compress, options_.compression_level, key_, aad, item.sealed);
        if (!sealed) return PayloadItem{sealed.error()};
        item.stored_hash = base::sha256(item.sealed.stored);
        return PayloadItem{std::move(item)};
    }

    void stop_with(base::IoError error) {
        producer_done_ = true;
        window_.submit([error = ContainerError(std::move(error))] { return PayloadItem{error}; });
    }

    Result<void> consume(PayloadItem item) {
        // The previous chunk's write ends before anything after it happens,
        // as in a plain loop.
        if (auto written = finish_write(); !written) return written;
        if (auto* error = std::get_if<ContainerError>(&item.value)) return std::unexpected(std::move(*error));
        if (auto* end = std::get_if<FileEnd>(&item.value)) {
            finish_entry(*end);
            start_entry();
            return {};
        }
        auto& chunk = std::get<SealedItem>(item.value);
        auto stored_size = static_cast<std::uint32_t>(chunk.sealed.stored.size());
        records_.push_back(ChunkRecord{
            .chunk_index = chunk.chunk_index,
            .file_id = static_cast<std::uint32_t>(chunk.file + 1),
            .compression = chunk.sealed.compressed ? CompressionKind::zstd : CompressionKind::none,
            .encryption = chunk.sealed.encrypted ? EncryptionKind::xchacha20_poly1305 : EncryptionKind::none,
            .reserved = 0,
            .payload_offset = payload_size_,
            .stored_size = stored_size,
            .uncompressed_size = static_cast<std::uint32_t>(chunk.plain.size()),
            .nonce = chunk.sealed.nonce,
            .content_id = chunk.content_id,
            .stored_hash = chunk.stored_hash,
        });
        current_.original_size += chunk.plain.size();
        current_.stored_size += stored_size;
        current_.chunk_count += 1;
        current_.compression = chunk.sealed.compressed ? CompressionKind::zstd : current_.compression;
        payload_size_ += stored_size;
        // One thread writes the stored bytes while this one goes on reading
        // and hashing the next chunks.
        writing_ = std::move(chunk);
        writes_.submit([this] { return output_.write_all(writing_->sealed.stored); });
        return {};
    }

    Result<void> finish_write() {
        if (!writing_) return {};
        auto written = writes_.take();
        give_back(std::move(writing_->plain));
        spare_sealed_.push_back(std::move(writing_->sealed));
        writing_.reset();
        if (!written) return io_failure(written.error());
        return {};
    }

    void start_entry() {
        current_ = IndexEntry{};
        current_.first_chunk_index = static_cast<std::uint32_t>(records_.size());
        current_.payload_offset = payload_size_;
        current_.compression = CompressionKind::none;
    }

    void finish_entry(const FileEnd& end) {
        const auto& file = files_[end.file];
        current_.file_id = static_cast<std::uint32_t>(end.file + 1);
        current_.path_id = static_cast<std::uint32_t>(end.file);
        current_.file_type = file.category;
        current_.encryption = key_ ? EncryptionKind::xchacha20_poly1305 : EncryptionKind::none;
        current_.flags = file.executable ? 1 : 0;
        current_.content_hash = end.content_hash;
        entries_.push_back(current_);
    }

    base::Bytes take_buffer() {
        if (spare_buffers_.empty()) return {};
        auto b = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
        return b;
    }
    void give_back(base::Bytes buffer) { spare_buffers_.push_back(std::move(buffer)); }
    SealedChunk take_sealed() {
        if (spare_sealed_.empty()) return {};
        auto s = std::move(spare_sealed_.back());
        spare_sealed_.pop_back();
        return s;
    }

    const std::vector<CollectedFile>& files_;
    const ContainerWriteOptions& options_;
    const base::Key32* key_;
    base::File& output_;

    // Reading side.
    std::size_t next_file_ = 0;
    std::uint32_t next_chunk_ = 0;
    base::File input_;
    base::Sha256 file_hash_;
    bool producer_done_ = false;

    // Writing side.
    IndexEntry current_{};
    std::vector<IndexEntry> entries_;
    std::vector<ChunkRecord> records_;
    std::uint64_t payload_size_ = 0;

    // Buffers come back here once written and go out again for the next
    // chunks, so a long write reuses the same pages.
    std::vector<base::Bytes> spare_buffers_;
    std::vector<SealedChunk> spare_sealed_;

    std::optional<SealedItem> writing_;  // the chunk whose stored bytes are being written

    base::WorkerPool writer_{1, "qv-writer"};
    base::OrderedWindow<base::IoResult<void>> writes_{writer_, 1};
    base::WorkerPool pool_;
    base::OrderedWindow<PayloadItem> window_;  // declared last: drained first
};

ContainerHeader final_header(const ContainerWriteOptions& options, bool encrypted) {
    ContainerHeader header;
    header.flags = flags::extension_header | flags::authentication | flags::chunk_table;
    if (options.compress) header.flags |= flags::compressed;
    if (encrypted) header.flags |= flags::encrypted;
    return header;
}

}  // namespace

Result<ContainerWriteSummary> write_container(std::vector<CollectedFile> files, const ContainerWriteOptions& options,
                                              const fs::path& output) {
    std::stable_sort(files.begin(), files.end(),
                     [](const CollectedFile& a, const CollectedFile& b) { return a.relative_path < b.relative_path; });
    for (const auto& file : files)
        if (auto valid = validate_normalized_path(file.relative_path); !valid) return std::unexpected(valid.error());

    std::optional<base::Key32> key;
    std::optional<WrappedDek> wrapped;
    if (!options.unencrypted) {
        key = options.data_key ? *options.data_key : generate_random_key();
        if (options.key_wrap) {
            auto w = wrap_dek(options.key_wrap->kek, *key, options.game_id, options.release_id,
                              options.key_wrap->key_version);
            if (!w) return std::unexpected(w.error());
            wrapped = std::move(*w);
        }
    }

    ContainerMetadata metadata{
        .format = "qvl",
        .format_version = "1.0",
        .game_id = options.game_id,
        .release_id = options.release_id,
        .game_name = options.game_name,
        .engine = options.engine,
        .platform = options.platform,
        .architecture = options.architecture,
        .entry_point = options.entry_point,
        .build_id = options.build_id,
        .compression = options.compress ? "zstd" : "none",
        .encryption = key ? "xchacha20-poly1305" : "none",
        .chunk_size = options.chunk_size,
        .created_at = options.created_at,
        .wrapped_dek = wrapped,
        .extra = options.extra,
    };
    auto metadata_bytes = encode_metadata(metadata);
    if (!metadata_bytes) return std::unexpected(metadata_bytes.error());
    if (auto fits = check_section_limit("metadata", metadata_bytes->size(), section_limit::metadata); !fits)
        return std::unexpected(fits.error());

    std::error_code ec;
    if (output.has_parent_path()) {
        fs::create_directories(output.parent_path(), ec);
        if (ec) return io_failure(base::IoError::from_error_code(ec));
    }
    auto out = base::File::create(output);
    if (!out) return io_failure(out.error());

    ContainerHeader header = final_header(options, key.has_value());
    if (auto w = write_container_header(header, *out); !w) return std::unexpected(w.error());
    if (auto w = write_extension_header(ExtensionHeader{}, *out); !w) return std::unexpected(w.error());
    if (auto w = out->write_all(*metadata_bytes); !w) return io_failure(w.error());

    PayloadWriter payload(files, options, key ? &*key : nullptr, *out);
    if (auto written = payload.run(); !written) return std::unexpected(written.error());

    FileIndex index;
    index.paths.reserve(files.size());
    for (auto& file : files) index.paths.push_back(std::move(file.relative_path));
    index.entries = std::move(payload.entries());
    auto index_bytes = encode_file_index(index);
    if (!index_bytes) return std::unexpected(index_bytes.error());
    if (auto fits = check_section_limit("index", index_bytes->size(), section_limit::index); !fits)
        return std::unexpected(fits.error());
    if (auto w = out->write_all(*index_bytes); !w) return io_failure(w.error());

    const auto& records = payload.records();
    if (auto valid = validate_chunk_table(records, payload.payload_size()); !valid)
        return std::unexpected(valid.error());
    auto table_bytes = encode_chunk_table(records);
    if (auto fits = check_section_limit("chunk_table", table_bytes.size(), section_limit::chunk_table); !fits)
        return std::unexpected(fits.error());
    if (auto w = out->write_all(table_bytes); !w) return io_failure(w.error());

    auto root_hash = package_root_hash(*metadata_bytes, *index_bytes, table_bytes);
    auto manifest = build_release_manifest(metadata, index, records, root_hash);
    if (!manifest) return std::unexpected(manifest.error());
    auto block = sign_release_manifest(*manifest, *options.signing_key);
    auto auth_bytes = encode_authentication_block(block);
    if (!auth_bytes) return std::unexpected(auth_bytes.error());
    if (auto fits = check_section_limit("authentication", auth_bytes->size(), section_limit::authentication); !fits)
        return std::unexpected(fits.error());
    if (auto w = out->write_all(*auth_bytes); !w) return io_failure(w.error());

    const std::uint64_t m = metadata_bytes->size(), p = payload.payload_size(), i = index_bytes->size(),
                        c = table_bytes.size(), a = auth_bytes->size();
    const std::uint64_t start = kWrittenHeaderSize;
    header.metadata = {start, m};
    header.payload = {start + m, p};
    header.index = {start + m + p, i};
    ExtensionHeader extension{{start + m + p + i, c}, {}, {start + m + p + i + c, a}};
    if (auto w = out->write_all_at(0, encode_container_header(header)); !w) return io_failure(w.error());
    if (auto w = out->write_all_at(kHeaderSize, encode_extension_header(extension)); !w) return io_failure(w.error());

    return ContainerWriteSummary{
        .path = output,
        .manifest = std::move(*manifest),
        .root_hash = root_hash,
        .container_bytes = start + m + p + i + c + a,
        .data_key = key,
    };
}

}  // namespace quorvel::format
