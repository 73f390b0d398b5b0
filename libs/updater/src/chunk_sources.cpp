#include "quorvel/updater/chunk_sources.hpp"

#include <algorithm>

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

struct Slice {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    const format::ManifestChunkEntry* chunk = nullptr;
};

// The slices of one installed file that match their content ids, in order,
// when the whole file still has the manifest's SHA-256; none otherwise. The
// file is read once: the whole-file hash and the slice hashes on the way.
std::vector<Slice> matching_slices(const fs::path& path, const format::ManifestFileEntry& entry,
                                   const format::ReleaseManifest& manifest) {
    auto file = base::File::open_read(path);
    if (!file) return {};
    auto length = file->size();
    if (!length) return {};

    // Each chunk of the entry in turn, from offset 0; a chunk outside the list
    // or past the end of the file is skipped and leaves the offset where it is.
    std::vector<Slice> slices;
    std::uint64_t offset = 0;
    for (std::uint64_t k = 0; k < entry.chunk_count; ++k) {
        const std::uint64_t index = std::uint64_t{entry.first_chunk_index} + k;
        if (index >= manifest.chunks.size()) break;  // so are all after it
        const auto& chunk = manifest.chunks[static_cast<std::size_t>(index)];
        if (offset + chunk.uncompressed_size > *length) continue;
        slices.push_back({offset, chunk.uncompressed_size, &chunk});
        offset += chunk.uncompressed_size;
    }

    base::Sha256 whole, part;
    std::vector<bool> matched(slices.size(), false);
    std::size_t current = 0;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    auto close_slices = [&] {
        while (current < slices.size() && position == slices[current].offset + slices[current].size) {
            matched[current] = format::digest_to_hex(part.finish()) == slices[current].chunk->content_id;
            ++current;
        }
    };
    close_slices();  // empty slices at the start
    for (;;) {
        auto got = file->read_fill(buffer);
        if (!got) return {};
        std::size_t used = 0;
        while (used < *got) {
            std::size_t take = *got - used;
            if (current < slices.size())
                take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(take, slices[current].offset + slices[current].size - position));
            base::ByteView piece(buffer.data() + used, take);
            whole.update(piece);
            if (current < slices.size()) part.update(piece);
            used += take;
            position += take;
            close_slices();
        }
        if (*got < buffer.size()) break;
    }
    // A file that changed length while it was read, or no longer has its
    // manifest hash, gives nothing.
    if (position != *length || format::digest_to_hex(whole.finish()) != entry.content_hash_hex) return {};
    std::vector<Slice> out;
    for (std::size_t i = 0; i < slices.size(); ++i)
        if (matched[i]) out.push_back(slices[i]);
    return out;
}

}  // namespace

bool LocalChunks::read(std::string_view content_id, runtime::ChunkBuffers& buffers) const {
    auto found = places_.find(content_id);
    if (found == places_.end()) return false;
    if (const auto* slice = std::get_if<FileSlice>(&found->second)) {
        auto file = base::File::open_read(*slice->file);
        if (!file) return false;
        buffers.plain.resize(slice->size);
        if (!file->read_exact_at(slice->offset, buffers.plain)) return false;
        return format::digest_to_hex(base::sha256(buffers.plain)) == content_id;
    }
    for (std::uint32_t record : std::get<ContainerChunks>(found->second).records) {
        // read_chunk proves the stored bytes and the plain bytes; the key is
        // the record's content id.
        auto plain = format::read_chunk(*container_, record, container_key_ ? &*container_key_ : nullptr);
        if (plain) {
            buffers.plain = std::move(*plain);
            return true;
        }
    }
    return false;
}

LocalChunks collect_local_chunks(const fs::path& runtime_root, const runtime::InstallationState* previous_state,
                                 const format::ReleaseManifest* previous_manifest, const base::Key32* container_key) {
    LocalChunks chunks;
    if (previous_state == nullptr || previous_manifest == nullptr) return chunks;
    const auto& game_id = previous_state->game_id;
    const auto& release_id = previous_state->active_release_id;

    const fs::path managed = runtime::managed_release_dir(runtime_root, game_id, release_id);
    if (runtime::has_metadata(managed)) {
        // Files are hashed in parallel and their slices taken in list order,
        // so a content id that several files hold ends up where the last one
        // puts it, as in a sequential walk.
        base::WorkerPool pool;
        base::OrderedWindow<std::pair<std::shared_ptr<const fs::path>, std::vector<Slice>>> window(pool,
                                                                                                   pool.size() * 2);
        auto insert = [&](std::pair<std::shared_ptr<const fs::path>, std::vector<Slice>> found) {
            for (const auto& slice : found.second)
                chunks.places_.insert_or_assign(slice.chunk->content_id,
                                                LocalChunks::FileSlice{found.first, slice.offset, slice.size});
        };
        for (const auto& entry : previous_manifest->files) {
            auto path = format::safe_extract_path(managed, entry.path);
            if (!path) continue;
            if (window.full()) insert(window.take());
            window.submit([path = std::make_shared<const fs::path>(std::move(*path)), &entry, previous_manifest] {
                return std::pair(path, matching_slices(*path, entry, *previous_manifest));
            });
        }
        while (!window.empty()) insert(window.take());
    }
    if (!chunks.empty()) return chunks;

    const fs::path kept = runtime::cached_container_path(runtime_root, game_id, release_id);
    if (!runtime::has_metadata(kept)) return chunks;
    auto reader = format::open_container(kept);
    if (!reader) return chunks;
    for (const auto& record : reader->chunks) {
        // An encrypted chunk cannot open without the key: never a candidate.
        if (record.encryption != format::EncryptionKind::none && container_key == nullptr) continue;
        auto& place = chunks.places_[format::digest_to_hex(record.content_id)];
        if (!std::holds_alternative<LocalChunks::ContainerChunks>(place)) place = LocalChunks::ContainerChunks{};
        std::get<LocalChunks::ContainerChunks>(place).records.push_back(record.chunk_index);
    }
    if (chunks.empty()) return chunks;
    chunks.container_ = std::make_shared<const format::ContainerReader>(std::move(*reader));
    if (container_key != nullptr) chunks.container_key_ = *container_key;
    return chunks;
}

UpdaterResult<base::Bytes> read_staged_chunk(const fs::path& store, std::string_view stored_hash_hex) {
    auto missing = [&] { return updater_failure(updater_error::MissingChunk{std::string(stored_hash_hex)}); };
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
    base::Bytes scratch(stored.begin(), stored.end());
    base::Bytes plain;
    if (auto opened =
            runtime::open_manifest_chunk(manifest.game_id, manifest.release_id, entry, data_key, scratch, plain);
        !opened)
        return updater_failure(updater_error::Format{opened.error()});
    return plain;
}

}  // namespace quorvel::updater
