/*
 * Finds the chunks an update can take from the disk and reads them. collect_local_chunks hashes
 * the installed files, records slices of the unchanged ones by content id, and turns to the kept
 * container when no slice proves itself. The resulting LocalChunks opens a place only when asked
 * and checks its bytes then, since a file may change in between. Failures on this local side are
 * dropped, because the caller still has the store; the two functions at the end, which fetch and
 * decode stored chunks, report theirs.
 */
#include "quorvel/updater/chunk_sources.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/paths.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::updater {

namespace fs = std::filesystem;

namespace {

// The pointer leads into the manifest that was cut up, so a slice is valid only as long as that
// manifest.
struct Slice {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    const format::ManifestChunkEntry* chunk = nullptr;
};

// The entry's chunks laid end to end from offset 0 over a file of `length`
// bytes; a chunk outside the list, or past the end of the file, is skipped
// and leaves the offset where it is.
std::vector<Slice> slices_of(const format::ManifestFileEntry& entry, const format::ReleaseManifest& manifest,
                             std::uint64_t length) {
    // Chunks of 4, 10 and 3 bytes over a file of 8 give slices at 0 (4 bytes) and 4 (3 bytes): the
    // second would end at 14 and is skipped, so the third starts where it would have. A slice
    // misplaced this way is caught by the hash in read_place.
    std::vector<Slice> slices;
    std::uint64_t offset = 0;
    for (std::uint64_t k = 0; k < entry.chunk_count; ++k) {
        // The sum is made in 64 bits, so a first index near the top of a narrower type cannot wrap
        // round to an unrelated chunk.
        const std::uint64_t index = std::uint64_t{entry.first_chunk_index} + k;
        if (index >= manifest.chunks.size()) break;  // so are all after it
        const auto& chunk = manifest.chunks[static_cast<std::size_t>(index)];
        if (offset + chunk.uncompressed_size > length) continue;
        slices.push_back({offset, chunk.uncompressed_size, &chunk});
        offset += chunk.uncompressed_size;
    }
    return slices;
}

// The file's length when its whole SHA-256 is the text given; nothing when it
// is not, or the file cannot be read.
std::optional<std::uint64_t> length_if_unchanged(const fs::path& path, std::string_view content_hash_hex) {
    auto file = base::File::open_read(path);
    if (!file) return std::nullopt;
    base::Sha256 hash;
    std::uint64_t length = 0;
    // One MiB for each call bounds the memory, however large the file.
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
        auto got = file->read_fill(buffer);
        if (!got) return std::nullopt;
        hash.update(base::ByteView(buffer.data(), *got));
        length += *got;
        // A short read marks the end. A file of exactly 2 MiB therefore takes a third read of 0
        // bytes, which adds nothing to hash or length.
        if (*got < buffer.size()) break;
    }
    // The texts are compared character for character, so a hash spelled differently from
    // digest_to_hex counts as a changed file.
    if (format::digest_to_hex(hash.finish()) != content_hash_hex) return std::nullopt;
    return length;
}

}  // namespace

// Places are tried in the order they were collected. When nothing is returned, out may still hold
// bytes of a place that failed its hash, so its content must not be used.
std::optional<base::DecodedChunk> LocalChunks::read(std::string_view content_id, std::span<std::uint8_t> out) const {
    auto found = places_.find(content_id);
    if (found == places_.end()) return std::nullopt;
    for (const auto& place : found->second)
        if (auto read = read_place(place, content_id, out)) return read;
    return std::nullopt;
}

std::optional<base::DecodedChunk> LocalChunks::read_place(const Place& place, std::string_view content_id,
                                                          std::span<std::uint8_t> out) const {
    if (const auto* slice = std::get_if<FileSlice>(&place)) {
        // Must come before first(), which is undefined for a count beyond the span.
        if (slice->size > out.size()) return std::nullopt;
        // Each read opens the file anew, so threads share no handle.
        auto file = base::File::open_read(*slice->file);
        if (!file) return std::nullopt;
        const auto plain = out.first(slice->size);
        if (!file->read_exact_at(slice->offset, plain)) return std::nullopt;
        // The whole file matched when it was collected, but it may have changed since, or the
        // slice may have been cut at the wrong offset; only this hash ties the bytes to the
        // content id.
        const base::Digest digest = base::sha256(plain);
        if (format::digest_to_hex(digest) != content_id) return std::nullopt;
        return base::DecodedChunk{plain.size(), digest};
    }
    // read_chunk proves the stored bytes and the plain bytes, whose content
    // id is the record's own, the key of this place.
    const auto record = std::get<ContainerChunk>(place).record;
    auto plain = format::read_chunk(*container_, record, container_key_ ? &*container_key_ : nullptr);
    // The container reader returns its own buffer, so its size is tested against out before the
    // copy.
    if (!plain || plain->size() > out.size()) return std::nullopt;
    if (!plain->empty()) std::memcpy(out.data(), plain->data(), plain->size());
    return base::DecodedChunk{plain->size(), container_->chunks[record].content_id};
}

bool LocalChunks::proves_any(base::WorkerPool& pool) const {
    // parallel_for works by index, which a map lacks. The pointers stay valid because the map is
    // not changed while this runs.
    std::vector<const decltype(places_)::value_type*> keys;
    keys.reserve(places_.size());
    for (const auto& key : places_) keys.push_back(&key);
    // In the common case the first slice each worker reads proves itself.
    std::atomic<bool> proven{false};
    base::parallel_for(pool, keys.size(), [&](std::size_t i) {
        // The flag only saves work and guards no other data, so relaxed order is enough; a worker
        // that misses it merely reads one more key.
        if (proven.load(std::memory_order_relaxed)) return;
        base::Buffer room;
        for (const auto& place : keys[i]->second) {
            const auto* slice = std::get_if<FileSlice>(&place);
            // The room is exactly the plain size, so a place is not turned down for lack of space.
            room.resize(slice != nullptr
                            ? slice->size
                            : container_->chunks[std::get<ContainerChunk>(place).record].uncompressed_size);
            if (!read_place(place, keys[i]->first, room.span())) continue;
            proven = true;
            return;
        }
    });
    // With no places at all the loop does nothing and the answer is false, which sends the caller
    // on to the container.
    return proven;
}

LocalChunks collect_local_chunks(const fs::path& runtime_root, const runtime::InstallationState* previous_state,
                                 const format::ReleaseManifest* previous_manifest, const base::Key32* container_key) {
    LocalChunks chunks;
    if (previous_state == nullptr || previous_manifest == nullptr) return chunks;
    const auto& game_id = previous_state->game_id;
    const auto& release_id = previous_state->active_release_id;

    const fs::path managed = runtime::managed_release_dir(runtime_root, game_id, release_id);
    if (runtime::has_metadata(managed)) {
        // The slices of one file share a single path object, so a file of many chunks does not
        // store its path many times.
        std::vector<std::pair<const format::ManifestFileEntry*, std::shared_ptr<const fs::path>>> files;
        for (const auto& entry : previous_manifest->files)
            if (auto path = format::safe_extract_path(managed, entry.path))
                files.emplace_back(&entry, std::make_shared<const fs::path>(std::move(*path)));
        // Each worker writes only its own element, so no lock is needed. The map is filled
        // afterwards on this thread, in manifest order, whichever hash finishes first.
        std::vector<std::optional<std::uint64_t>> lengths(files.size());
        base::WorkerPool pool;
        base::parallel_for(pool, files.size(), [&](std::size_t i) {
            lengths[i] = length_if_unchanged(*files[i].second, files[i].first->content_hash_hex);
        });
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!lengths[i]) continue;
            // Content that occurs in several files gets several places under one key, and the
            // later ones serve as spares if the first fails.
            for (const auto& slice : slices_of(*files[i].first, *previous_manifest, *lengths[i]))
                chunks.places_[slice.chunk->content_id].push_back(
                    LocalChunks::FileSlice{files[i].second, slice.offset, slice.size});
        }
        // The kept container serves only when the installed files give no
        // chunk at all: slices that are mere candidates do not count until
        // one of them proves itself.
        if (chunks.proves_any(pool)) return chunks;
        // Drops the slices that failed, so that only container records are left as places.
        chunks.places_.clear();
    }

    const fs::path kept = runtime::cached_container_path(runtime_root, game_id, release_id);
    if (!runtime::has_metadata(kept)) return chunks;
    auto reader = format::open_container(kept);
    if (!reader) return chunks;
    for (const auto& record : reader->chunks) {
        // An encrypted chunk cannot open without the key: never a candidate.
        if (record.encryption != format::EncryptionKind::none && container_key == nullptr) continue;
        chunks.places_[format::digest_to_hex(record.content_id)].push_back(
            LocalChunks::ContainerChunk{record.chunk_index});
    }
    if (chunks.empty()) return chunks;
    // The reader is moved only after the loop over its chunks has ended. Container places hold
    // just a record number, so they depend on this shared reader.
    chunks.container_ = std::make_shared<const format::ContainerReader>(std::move(*reader));
    // The key is copied, so later reads do not depend on the caller's pointer.
    if (container_key != nullptr) chunks.container_key_ = *container_key;
    return chunks;
}

UpdaterResult<base::Bytes> read_staged_chunk(const fs::path& store, std::string_view stored_hash_hex) {
    auto missing = [&] { return updater_failure(updater_error::MissingChunk{std::string(stored_hash_hex)}); };
    // Tested before the text becomes part of a path, so only a well-formed hash can name a file.
    if (!runtime::is_stored_hash_text(stored_hash_hex)) return missing();
    const fs::path path = runtime::stored_chunk_path(store, stored_hash_hex);
    if (!runtime::has_metadata(path)) return missing();
    base::Bytes bytes;
    if (auto read = runtime::read_whole_file_into(path, bytes); !read)
        return updater_failure(updater_error::Io{read.error()});
    return bytes;
}

UpdaterResult<base::Bytes> decode_manifest_chunk(base::ByteView stored, const format::ReleaseManifest& manifest,
                                                 const format::ManifestChunkEntry& entry, const base::Key32* data_key) {
    // The input is a read-only view, while open_manifest_chunk is given a buffer it may write to;
    // the copy leaves the caller's bytes as they were.
    base::Bytes scratch(stored.begin(), stored.end());
    base::Bytes plain;
    if (auto opened =
            runtime::open_manifest_chunk(manifest.game_id, manifest.release_id, entry, data_key, scratch, plain);
        !opened)
        return updater_failure(updater_error::Format{opened.error()});
    return plain;
}

}  // namespace quorvel::updater
