#pragma once
// Where the chunks of an update come from: the chunks the installed release
// can still give (its verified files, or else the container it was installed
// from), and the shared chunk store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/error.hpp"

namespace quorvel::updater {

// The plain chunks of the installed release, by content_id text. Each one was
// proven against its content id when it was collected; the map keeps where
// it lies rather than its bytes, so an update needs no memory for what it
// reuses, and proves the bytes again when it reads them.
class LocalChunks {
public:
    bool contains(std::string_view content_id) const { return places_.contains(content_id); }
    std::size_t size() const { return places_.size(); }
    bool empty() const { return places_.empty(); }

    // The chunk's plain bytes into buffers.plain (buffers.stored is scratch),
    // or false when they are no longer to be had as collected; the caller then
    // takes the chunk from the shared store. Safe from several threads.
    bool read(std::string_view content_id, runtime::ChunkBuffers& buffers) const;

private:
    friend LocalChunks collect_local_chunks(const std::filesystem::path&, const runtime::InstallationState*,
                                            const format::ReleaseManifest*, const base::Key32*);

    // A slice of a verified installed file.
    struct FileSlice {
        std::shared_ptr<const std::filesystem::path> file;
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
    };
    // Chunk records of the kept container with this content id, in table
    // order; the first that opens gives the bytes.
    struct ContainerChunks {
        std::vector<std::uint32_t> records;
    };

    std::map<std::string, std::variant<FileSlice, ContainerChunks>, std::less<>> places_;
    std::shared_ptr<const format::ContainerReader> container_;
    std::optional<base::Key32> container_key_;
};

// Once per apply. Without a previous state or manifest, nothing. Otherwise the
// chunks cut from the files of the previous release's managed folder whose
// whole SHA-256 still matches the manifest (each slice matched against its
// content id); and, only when that gives none, the chunks of the container
// kept for that release that can be opened (none of an encrypted one
// without container_key). Every failure on the way skips the piece.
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
