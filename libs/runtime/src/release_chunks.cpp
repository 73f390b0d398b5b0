/*
 * Brings the chunks of an installed release from disk to plain data. open_stored_chunk has
 * StoredChunkSource::read find the stored bytes, then passes them to open_manifest_chunk and
 * leaves the plain data at the start of the caller's slot. The bytes are looked for as files of
 * their own first and in the kept container second, and pass the same hash check either way.
 * Failures travel up as AssemblyError, which installed_release_failure turns into a RuntimeError.
 */
#include "quorvel/runtime/release_chunks.hpp"

#include <fmt/format.h>

#include <cstring>

#include "quorvel/format/chunk.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/file_checks.hpp"

namespace quorvel::runtime {

namespace ae = assembly_error;

AssemblyResult<std::span<std::uint8_t>> StoredChunkSource::read(std::size_t position,
                                                                const format::ManifestChunkEntry& entry,
                                                                std::span<std::uint8_t> room,
                                                                base::Buffer& overflow) const {
    const auto& hash = entry.stored_hash_hex;
    // Text that does not pass as a stored hash is not used as a file name: both file look-ups are
    // then skipped, and only the kept container can still supply the chunk.
    const bool named = is_stored_hash_text(hash);
    std::span<std::uint8_t> stored;
    std::optional<base::File> opened = named ? folder_.open_regular(hash) : std::nullopt;
    const std::filesystem::path path = named && !opened ? stored_chunk_path(store_, hash) : "";
    // Once a file is opened, a failed read ends the call with Io; the sources further down are not
    // tried in its place.
    if (opened) {
        auto read = read_whole_file(*opened, room, overflow);
        if (!read) return std::unexpected(AssemblyError(ae::Io{read.error()}));
        stored = *read;
    } else if (!path.empty() && is_existing_file(path)) {
        auto read = read_whole_file(path, room, overflow);
        if (!read) return std::unexpected(AssemblyError(ae::Io{read.error()}));
        stored = *read;
    } else if (auto kept = read_kept(position, hash, room, overflow)) {
        stored = *kept;
    } else {
        return std::unexpected(AssemblyError(ae::MissingChunk{hash}));
    }
    // All sources meet here, so altered bytes are refused before open_stored_chunk uses the key on
    // them.
    if (!stored_hash_matches(stored, hash))
        return std::unexpected(AssemblyError(ae::StoredHashMismatch{entry.chunk_index}));
    return stored;
}

std::optional<std::span<std::uint8_t>> StoredChunkSource::read_kept(std::size_t position,
                                                                    std::string_view stored_hash_hex,
                                                                    std::span<std::uint8_t> room,
                                                                    base::Buffer& overflow) const {
    // Opened by the first call that gets here, and once only when several threads arrive together.
    // Where the container is missing or does not open, kept_ stays null and later calls do not try
    // again.
    std::call_once(kept_opened_, [this] {
        if (!is_existing_file(kept_path_)) return;
        if (auto reader = format::open_container(kept_path_))
            kept_ = std::make_unique<format::ContainerReader>(std::move(*reader));
    });
    // position counts the manifest's chunks, and the container may hold others: with 3 chunks in
    // it, position 3 is past its end, and at a lower position the hash has to agree before
    // anything is read.
    if (!kept_ || position >= kept_->chunks.size()) return std::nullopt;
    if (format::digest_to_hex(kept_->chunks[position].stored_hash) != stored_hash_hex) return std::nullopt;
    auto read = format::read_stored_chunk_to(*kept_, static_cast<std::uint32_t>(position), room, overflow);
    // A failed read counts as not having the chunk, so read() reports MissingChunk, not this
    // error.
    if (!read) return std::nullopt;
    return *read;
}

AssemblyResult<base::DecodedChunk> open_stored_chunk(const StoredChunkSource& stored,
                                                     const format::ReleaseManifest& manifest, std::size_t position,
                                                     const format::ManifestChunkEntry& entry,
                                                     const base::Key32* data_key, std::span<std::uint8_t> slot,
                                                     base::Buffer& scratch) {
    // Only uncompressed bytes (compression 0) are offered the slot to be read into; others get an
    // empty room, which keeps the slot free for the unpacked data.
    const std::span<std::uint8_t> room = entry.compression == 0 ? slot : std::span<std::uint8_t>();
    auto bytes = stored.read(position, entry, room, scratch);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto opened = open_manifest_chunk(manifest.game_id, manifest.release_id, entry, data_key, *bytes, slot);
    if (!opened) return std::unexpected(AssemblyError(ae::Format{opened.error()}));
    const auto plain = opened->plain;
    // The plain data may overlap the start of the slot, hence memmove and not memcpy.
    if (plain.data() != slot.data() && !plain.empty()) std::memmove(slot.data(), plain.data(), plain.size());
    return base::DecodedChunk{plain.size(), opened->content_id};
}

RuntimeError installed_release_failure(AssemblyError error) {
    struct Map {
        RuntimeError operator()(ae::Io& e) const { return runtime_error::Io{std::move(e.error)}; }
        RuntimeError operator()(ae::Format& e) const { return runtime_error::Format{std::move(e.error)}; }
        RuntimeError operator()(ae::MissingChunk& e) const {
            return runtime_error::Integrity{
                fmt::format("missing encrypted chunk {}; reinstall from Library", e.stored_hash_hex)};
        }
        RuntimeError operator()(ae::StoredHashMismatch& e) const {
            return runtime_error::Format{format::container_error::ChunkAuthentication{e.chunk_index}};
        }
        RuntimeError operator()(ae::FileMismatch& e) const {
            return runtime_error::Format{format::container_error::IntegrityMismatch{
                std::move(e.path), std::move(e.expected), std::move(e.computed)}};
        }
    };
    // error is this function's own copy, so the visitor may move the texts out of it.
    return std::visit(Map{}, error);
}

}  // namespace quorvel::runtime
