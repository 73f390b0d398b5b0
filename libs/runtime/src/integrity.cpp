/*
 * Checks an installed release against its cached manifest in two ways. One hashes the unpacked
 * files in the managed folder one after another; the other reads the stored chunks the manifest
 * refers to, spread over a worker pool, and does not look at the unpacked files. Both start from
 * the same manifest reader and report a single failure, not a list of them.
 */
#include "quorvel/runtime/integrity.hpp"

#include <fmt/format.h>

#include "file_digest.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/format/paths.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/release_chunks.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

std::unexpected<RuntimeError> integrity(std::string detail) {
    return runtime_failure(runtime_error::Integrity{std::move(detail)});
}

}  // namespace

namespace {

// A missing manifest is an integrity failure, while one that cannot be read or parsed keeps its
// own I/O or JSON error.
RuntimeResult<format::ReleaseManifest> read_cached_manifest(const fs::path& runtime_root, std::string_view game_id,
                                                            std::string_view release_id) {
    const fs::path manifest_path = cached_manifest_path(runtime_root, game_id, release_id);
    if (!has_metadata(manifest_path))
        return integrity(fmt::format("missing cached manifest for {}/{}", game_id, release_id));
    auto bytes = base::read_regular_file(manifest_path);
    if (!bytes) return io_failure(bytes.error());
    auto manifest = format::release_manifest_from_json_bytes(*bytes);
    if (!manifest) return json_failure(manifest.error());
    return std::move(*manifest);
}

}  // namespace

RuntimeResult<void> verify_managed_release(const fs::path& runtime_root, std::string_view game_id,
                                           std::string_view release_id) {
    auto manifest = read_cached_manifest(runtime_root, game_id, release_id);
    if (!manifest) return std::unexpected(manifest.error());

    const fs::path managed = managed_release_dir(runtime_root, game_id, release_id);
    if (!has_metadata(managed))
        return integrity(fmt::format("missing managed directory '{}'", base::lossy_utf8(managed.native())));

    // The manifest drives the walk, so files in the folder that it does not list are not looked
    // at.
    for (const auto& entry : manifest->files) {
        auto path = format::safe_extract_path(managed, entry.path);
        if (!path) return format_failure(path.error());
        if (!is_existing_file(*path))
            return integrity(fmt::format("missing required file '{}' in managed installation", entry.path));
        auto digest = digest_file(*path);
        if (!digest) return io_failure(digest.error());
        // Size comes before hash, so a truncated file is reported with its two lengths, which say
        // more than two different hashes.
        if (digest->size != entry.original_size)
            return integrity(fmt::format("size mismatch on '{}': expected {}, got {}", entry.path, entry.original_size,
                                         digest->size));
        const std::string computed = format::digest_to_hex(digest->digest);
        // The comparison is of text, so the manifest's hash has to use the same letter case as
        // digest_to_hex.
        if (computed != entry.content_hash_hex)
            return integrity(fmt::format("SHA-256 mismatch on '{}': expected {}, got {}", entry.path,
                                         entry.content_hash_hex, computed));
    }
    return {};
}

RuntimeResult<void> verify_release_chunks(const fs::path& runtime_root, std::string_view game_id,
                                          std::string_view release_id, const fs::path& chunk_store) {
    auto manifest = read_cached_manifest(runtime_root, game_id, release_id);
    if (!manifest) return std::unexpected(manifest.error());
    const StoredChunkSource stored(chunk_store, cached_container_path(runtime_root, game_id, release_id));

    base::WorkerPool pool;
    // Limits how many reads are outstanding: a pool of 8 workers gives a window of 10. It is
    // declared after the manifest, the chunk source and the pool because its tasks borrow from
    // them and run on the pool.
    base::OrderedWindow<AssemblyResult<void>> window(pool, pool.size() + 2);
    std::optional<AssemblyError> failure;
    auto take = [&] {
        // Only the first failure taken is kept; later results are still taken but dropped.
        if (auto checked = window.take(); !checked && !failure) failure = std::move(checked.error());
    };
    // Positions in file order; a position past the list ends the walk there.
    bool ended = false;
    for (const auto& entry : manifest->files) {
        for (std::uint64_t k = 0; k < entry.chunk_count && !ended && !failure; ++k) {
            if (window.full()) take();
            // An entry with first index 5 and count 3 covers positions 5, 6 and 7; with 7 chunks
            // in the list, 7 is past the end. The sum is 64 bits wide, so it does not wrap at the
            // 32-bit limit.
            const std::uint64_t position = std::uint64_t{entry.first_chunk_index} + k;
            if (position >= manifest->chunks.size()) {
                auto missing = format::ContainerError(
                    format::container_error::MalformedChunkTable{fmt::format("missing chunk {}", position)});
                // Queued as a task rather than returned at once, so that a failure among the reads
                // already queued can still be the one reported.
                window.submit(
                    [missing] { return AssemblyResult<void>(std::unexpected(assembly_error::Format{missing})); });
                ended = true;
                break;
            }
            const auto& chunk = manifest->chunks[static_cast<std::size_t>(position)];
            window.submit([&stored, &chunk, position]() -> AssemblyResult<void> {
                // The bytes are thrown away: what counts is whether the read succeeded.
                base::Buffer bytes;
                auto read = stored.read(static_cast<std::size_t>(position), chunk, {}, bytes);
                if (!read) return std::unexpected(std::move(read.error()));
                return {};
            });
        }
        if (ended || failure) break;
    }
    while (!window.empty()) take();
    if (failure) return std::unexpected(installed_release_failure(std::move(*failure)));
    return {};
}

}  // namespace quorvel::runtime
