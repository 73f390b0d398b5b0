#include "quorvel/format/writer.hpp"

#include <algorithm>
#include <future>
#include <string_view>
#include <vector>

#include "payload_writer.hpp"
#include "quorvel/base/fatal.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/run_memory.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/tree_folders.hpp"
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

// The authentication section's size, from below, before any chunk is
// written: every field of the signed manifest follows from the files' sizes
// but the stored sizes, which compression can only make smaller, and never
// below a zstd frame's smallest size; so the section is at least as large as
// with each compressible chunk stored in that many bytes (and its tag). For
// encrypted chunks under 240 bytes, as the files of builds with too many
// files are, that is exactly the size the finished section has. Nothing
// when that cannot be told or does not matter: a file whose size is unknown,
// or an index or chunk table that the writer refuses first.
constexpr std::uint32_t kSmallestFrame = 9;

std::optional<std::uint64_t> smallest_authentication_size(const std::vector<CollectedFile>& files,
                                                          const detail::FileSizes& sizes,
                                                          const ContainerMetadata& metadata,
                                                          const ContainerWriteOptions& options, bool encrypted) {
    std::uint64_t chunks = 0;
    std::uint64_t bound = 8192;  // every field but the lists, at most
    for (const auto* text : {&metadata.game_id, &metadata.release_id, &metadata.build_id, &metadata.game_name,
                             &metadata.platform, &metadata.architecture, &metadata.entry_point, &metadata.created_at})
        bound += text->size() + 9;
    if (metadata.wrapped_dek)
        bound += metadata.wrapped_dek->key_version.size() + metadata.wrapped_dek->nonce_hex.size() +
                 metadata.wrapped_dek->ciphertext_hex.size() + 64;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!sizes[i]) return std::nullopt;
        chunks += *sizes[i] / options.chunk_size + (*sizes[i] % options.chunk_size != 0 ? 1 : 0);
        // A file entry is at most 256 bytes besides its path, a chunk entry 320.
        bound += 256 + files[i].relative_path.size();
    }
    if (chunks > kMaxChunkCount) return std::nullopt;
    bound += 320 * chunks;
    if (bound <= section_limit::authentication) return std::nullopt;  // it fits, whatever compression does

    FileIndex index;
    std::vector<ChunkRecord> records;
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool compress = options.compress && !is_precompressed_extension(files[i].relative_path);
        IndexEntry entry{};
        entry.file_id = static_cast<std::uint32_t>(i + 1);
        entry.path_id = static_cast<std::uint32_t>(i);
        entry.file_type = files[i].category;
        entry.flags = files[i].executable ? 1 : 0;
        entry.first_chunk_index = static_cast<std::uint32_t>(records.size());
        entry.payload_offset = payload;
        for (std::uint64_t left = *sizes[i]; left > 0;) {
            const auto plain = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, options.chunk_size));
            // A zstd frame is never under 9 bytes, and is kept only when smaller.
            const std::uint32_t stored = (compress ? std::min<std::uint32_t>(plain, kSmallestFrame) : plain) +
                                         (encrypted ? static_cast<std::uint32_t>(base::kAeadTagSize) : 0);
            ChunkRecord record{};
            record.chunk_index = static_cast<std::uint32_t>(records.size());
            record.file_id = entry.file_id;
            record.compression = compress ? CompressionKind::zstd : CompressionKind::none;
            record.encryption = encrypted ? EncryptionKind::xchacha20_poly1305 : EncryptionKind::none;
            record.payload_offset = payload;
            record.stored_size = stored;
            record.uncompressed_size = plain;
            records.push_back(record);
            entry.original_size += plain;
            entry.stored_size += stored;
            entry.chunk_count += 1;
            payload += stored;
            left -= plain;
        }
        index.paths.push_back(files[i].relative_path);
        index.entries.push_back(entry);
    }
    auto index_bytes = encode_file_index(index);
    if (!index_bytes || index_bytes->size() > section_limit::index ||
        8 + records.size() * kChunkRecordSize > section_limit::chunk_table)
        return std::nullopt;
    auto manifest = build_release_manifest(metadata, index, records, base::Digest{});
    if (!manifest) return std::nullopt;
    auto block = sign_release_manifest(std::move(*manifest), *options.signing_key);
    auto bytes = encode_authentication_block(block);
    if (!bytes) return std::nullopt;
    return bytes->size();
}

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
    base::RunMemory memory;
    return write_container(std::move(files), options, output, memory);
}

Result<ContainerWriteSummary> write_container(std::vector<CollectedFile> files, const ContainerWriteOptions& options,
                                              const fs::path& output, std::pmr::memory_resource& memory) {
    // The compiler hands its files over sorted: checking costs one comparison
    // a file, sorting again about fifteen.
    const auto by_path = [](const CollectedFile& a, const CollectedFile& b) {
        return a.relative_path < b.relative_path;
    };
    if (!std::is_sorted(files.begin(), files.end(), by_path)) std::stable_sort(files.begin(), files.end(), by_path);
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

    if (output.has_parent_path())
        if (auto made = base::make_folders(output.parent_path()); !made) return io_failure(made.error());
    auto out = base::File::create(output);
    if (!out) return io_failure(out.error());

    ContainerHeader header = final_header(options, key.has_value());
    if (auto w = write_container_header(header, *out); !w) return std::unexpected(w.error());
    if (auto w = write_extension_header(ExtensionHeader{}, *out); !w) return std::unexpected(w.error());
    if (auto w = out->write_all(*metadata_bytes); !w) return io_failure(w.error());

    base::WorkerPool pool(options.workers);
    // The index's one costly check, for paths that differ only in letter
    // case, runs beside the payload; its verdict is given where the index is
    // encoded, as encode_file_index gives it.
    std::pmr::vector<std::string_view> paths(&memory);
    paths.reserve(files.size());
    for (const auto& file : files) paths.emplace_back(file.relative_path);
    auto duplicate =
        std::async(std::launch::async | std::launch::deferred, [&] { return first_folded_duplicate(paths, &memory); });
    const auto sizes = detail::measure_files(files, pool, memory);
    // A manifest too large to sign into its section is refused before the
    // payload is written, when the files' sizes tell it.
    if (auto smallest = smallest_authentication_size(files, sizes, metadata, options, key.has_value()))
        if (auto fits = check_section_limit("authentication", *smallest, section_limit::authentication); !fits)
            return std::unexpected(fits.error());
    auto payload = detail::write_payload(files, sizes, options, key ? &*key : nullptr, *out, pool, memory);
    if (!payload) return std::unexpected(payload.error());

    const auto duplicate_at = duplicate.get();  // before the paths it views move
    FileIndex index;
    index.paths.reserve(files.size());
    for (auto& file : files) index.paths.push_back(std::move(file.relative_path));
    index.entries = std::move(payload->entries);
    const auto& records = payload->records;

    // The index, the chunk table and the manifest's lists do not depend on
    // each other: they are made (and the sections hashed) side by side, then
    // taken in the writer's order. The manifest and the entries of its
    // signing message, the largest, are made on this thread and the pool's
    // others; only the message's head waits for the root hash.
    Result<void> index_encoded;
    base::Buffer index_bytes(&memory), table_bytes(&memory);
    base::Digest index_digest{}, table_digest{};
    Result<void> table_valid;
    Result<ReleaseManifest> manifest = ReleaseManifest{};
    PendingSigningMessage message;
    base::run_together(
        pool,
        [&] {
            // Made with a root hash of zeros, its text as long as the real one's.
            manifest = build_release_manifest(metadata, index, records, base::Digest{}, &pool);
            if (manifest) message = release_manifest_signing_entries(*manifest, &pool, &memory);
        },
        [&] {
            index_encoded = encode_file_index_of_checked_paths(index, duplicate_at, index_bytes);
            if (index_encoded) index_digest = base::sha256(index_bytes.view());
        },
        [&] {
            table_valid = validate_chunk_table(records, payload->size, &memory);
            if (table_valid) encode_chunk_table(records, table_bytes);
            table_digest = base::sha256(table_bytes.view());
        });

    if (!index_encoded) return std::unexpected(index_encoded.error());
    if (auto fits = check_section_limit("index", index_bytes.size(), section_limit::index); !fits)
        return std::unexpected(fits.error());
    if (auto w = out->write_all(index_bytes.view()); !w) return io_failure(w.error());

    if (!table_valid) return std::unexpected(table_valid.error());
    if (auto fits = check_section_limit("chunk_table", table_bytes.size(), section_limit::chunk_table); !fits)
        return std::unexpected(fits.error());
    if (auto w = out->write_all(table_bytes.view()); !w) return io_failure(w.error());

    auto root_hash = package_root_hash_of(base::sha256(*metadata_bytes), index_digest, table_digest);
    if (!manifest) return std::unexpected(manifest.error());
    manifest->package_root_hash_hex = digest_to_hex(root_hash);
    // The block is the head (algorithm, key, signature: the same length for
    // every signature) and the manifest's entry. The entry is encoded, in
    // pieces side by side, and written in its place while the manifest is
    // signed.
    const std::uint64_t auth_at =
        kWrittenHeaderSize + metadata_bytes->size() + payload->size + index_bytes.size() + table_bytes.size();
    const std::size_t head_size = encode_authentication_head(AuthenticationBlock{
                                                                 .algorithm = std::string(kSignatureAlgorithm),
                                                                 .signer_public_key_hex = std::string(64, '0'),
                                                                 .signature_hex = std::string(128, '0'),
                                                                 .manifest = {},
                                                             })
                                      .size();
    AuthenticationBlock block;
    std::uint64_t a = head_size;
    Result<void> entry_written;
    base::run_together(
        pool,
        [&] {
            block = release_manifest_message_signature(
                finish_release_manifest_signing_message(*manifest, std::move(message)).view(), *options.signing_key);
        },
        [&] {
            const auto pieces = encode_manifest_entry_pieces(*manifest, pool, &memory);
            for (const auto& piece : pieces) a += piece.size();
            entry_written = check_section_limit("authentication", a, section_limit::authentication);
            std::uint64_t at = auth_at + head_size;
            for (const auto& piece : pieces) {
                if (!entry_written) return;
                if (auto w = out->write_all_at(at, piece); !w) entry_written = io_failure(w.error());
                at += piece.size();
            }
        });
    if (!entry_written) return std::unexpected(entry_written.error());
    const base::Bytes auth_head = encode_authentication_head(block);
    if (auth_head.size() != head_size) base::fatal("container writer: the authentication head changed its length");
    if (auto w = out->write_all_at(auth_at, auth_head); !w) return io_failure(w.error());
    // The signed copy is the summary's manifest.
    block.manifest = std::move(*manifest);

    const std::uint64_t m = metadata_bytes->size(), p = payload->size, i = index_bytes.size(), c = table_bytes.size();
    const std::uint64_t start = kWrittenHeaderSize;
    header.metadata = {start, m};
    header.payload = {start + m, p};
    header.index = {start + m + p, i};
    ExtensionHeader extension{{start + m + p + i, c}, {}, {start + m + p + i + c, a}};
    if (auto w = out->write_all_at(0, encode_container_header(header)); !w) return io_failure(w.error());
    if (auto w = out->write_all_at(kHeaderSize, encode_extension_header(extension)); !w) return io_failure(w.error());

    return ContainerWriteSummary{
        .path = output,
        .manifest = std::move(block.manifest),
        .root_hash = root_hash,
        .container_bytes = start + m + p + i + c + a,
        .data_key = key,
    };
}

}  // namespace quorvel::format
