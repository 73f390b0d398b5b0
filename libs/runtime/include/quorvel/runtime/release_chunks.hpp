#pragma once
// The stored bytes of an installed release's chunks, as play sessions and the
// rollback check read them: each from the shared chunk store, or, when the
// store lacks it, from the container the release was installed from (an
// install from a container file puts nothing into the store, yet its game
// must play). The container's chunk records are in the manifest's chunk
// order, and a record serves only when its stored hash is the manifest
// entry's, so the same proofs hold whichever source gives the bytes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "quorvel/base/bytes.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

class StoredChunkSource {
public:
    StoredChunkSource(std::filesystem::path store, std::filesystem::path kept_container)
        : store_(std::move(store)), folder_(store_), kept_path_(std::move(kept_container)) {}

    // The stored bytes of the entry at `position` of the chunk list, proven
    // against the entry's stored hash: in room when they fit, else in
    // overflow. MissingChunk when no source holds them (a stored hash that is
    // not 64 hexadecimal digits never names a file), Io when the store's file
    // cannot be read, StoredHashMismatch (the entry's chunk_index) for other
    // bytes. Safe from several threads; the kept container is opened once,
    // when first needed.
    AssemblyResult<std::span<std::uint8_t>> read(std::size_t position, const format::ManifestChunkEntry& entry,
                                                 std::span<std::uint8_t> room, base::Buffer& overflow) const;

private:
    std::optional<std::span<std::uint8_t>> read_kept(std::size_t position, std::string_view stored_hash_hex,
                                                     std::span<std::uint8_t> room, base::Buffer& overflow) const;

    std::filesystem::path store_;
    ChunkStoreFolder folder_;
    std::filesystem::path kept_path_;
    mutable std::once_flag kept_opened_;
    mutable std::unique_ptr<format::ContainerReader> kept_;
};

// A failure to build or check an installed release from its chunks, as a
// RuntimeError: a chunk no source holds is "missing encrypted chunk {};
// reinstall from Library" (an Integrity failure, whatever the chunk's
// encryption), a stored hash or a whole file that does not match is the
// ContainerError ChunkAuthentication or IntegrityMismatch.
RuntimeError installed_release_failure(AssemblyError error);

// Opens one chunk of an installed release from the stored source into slot,
// as the chunk providers of play sessions and the integrity check do: a chunk
// that is not compressed is read into the slot and opened where it lies, a
// compressed one is read into scratch and decompressed into the slot.
AssemblyResult<base::DecodedChunk> open_stored_chunk(const StoredChunkSource& stored,
                                                     const format::ReleaseManifest& manifest, std::size_t position,
                                                     const format::ManifestChunkEntry& entry,
                                                     const base::Key32* data_key, std::span<std::uint8_t> slot,
                                                     base::Buffer& scratch);

}  // namespace quorvel::runtime
