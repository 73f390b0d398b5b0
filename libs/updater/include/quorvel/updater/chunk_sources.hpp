#pragma once
// Where the chunks of an update come from: the chunks the installed release
// can still give (its verified files, or else the container it was installed
// from), and the shared chunk store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/error.hpp"

namespace quorvel::updater {

// The plain chunks the installed release can still give, by content_id text.
// It keeps where each chunk lies, not its bytes, so an update needs no memory
// for what it reuses: a slice of an installed file whose whole SHA-256 still
// matches its manifest, or a chunk record of the kept container. Such a place
// is a candidate until read() proves its bytes against the content id; a key
// none of whose places proves itself reads as absent, exactly as if it had
// never been collected.
class LocalChunks {
public:
    // Whether some place is known for the content id.
    bool contains(std::string_view content_id) const { return places_.contains(content_id); }
    std::size_t size() const { return places_.size(); }
    bool empty() const { return places_.empty(); }

    // The chunk's plain bytes at the start of out, from the first of its
    // places that fits there and proves itself, with their SHA-256; nothing
    // when none does, and the caller then takes the chunk from the shared
    // store. Safe from several threads.
    std::optional<base::DecodedChunk> read(std::string_view content_id, std::span<std::uint8_t> out) const;

private:
    friend LocalChunks collect_local_chunks(const std::filesystem::path&, const runtime::InstallationState*,
                                            const format::ReleaseManifest*, const base::Key32*);

    struct FileSlice {
        std::shared_ptr<const std::filesystem::path> file;
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
    };
    struct ContainerChunk {
        std::uint32_t record = 0;
    };
    using Place = std::variant<FileSlice, ContainerChunk>;

    std::optional<base::DecodedChunk> read_place(const Place& place, std::string_view content_id,
                                                 std::span<std::uint8_t> out) const;
    // Whether any place reads and proves itself, tried on the pool's threads.
    bool proves_any(base::WorkerPool& pool) const;

    std::map<std::string, std::vector<Place>, std::less<>> places_;
    std::shared_ptr<const format::ContainerReader> container_;
    std::optional<base::Key32> container_key_;
};

// Once per apply. Without a previous state or manifest, nothing. Otherwise the
// slices of the files of the previous release's managed folder whose whole
// SHA-256 still matches the manifest, each file cut into its chunks from
// offset 0 (a chunk outside the list, or one that would run past the end of
// the file, is skipped and moves nothing); and, only when the folder gives no
// proven chunk at all (not one of its slices proves its content id), the chunk
// records of the container kept for that release (no encrypted one without
// container_key) in their place. Every failure on the way skips the piece.
// The files are hashed in parallel.
LocalChunks collect_local_chunks(const std::filesystem::path& runtime_root,
                                 const runtime::InstallationState* previous_state,
                                 const format::ReleaseManifest* previous_manifest, const base::Key32* container_key);

// The stored bytes of one chunk of the shared store. MissingChunk (the hash as
// given) for a hash that is not 64 hexadecimal digits, or a file whose
// metadata cannot be read; Io when it cannot be read. The bytes are not
// checked here.
UpdaterResult<base::Bytes> read_staged_chunk(const std::filesystem::path& store, std::string_view stored_hash_hex);

// The plain bytes of one chunk entry of the manifest being applied, from its
// stored bytes; Format with the ContainerError of the first thing that fails.
UpdaterResult<base::Bytes> decode_manifest_chunk(base::ByteView stored, const format::ReleaseManifest& manifest,
                                                 const format::ManifestChunkEntry& entry, const base::Key32* data_key);

}  // namespace quorvel::updater
