#pragma once
// Assembling a release: every file of a release manifest written below a
// folder, in list order, from the plain bytes of its chunks, and each file
// checked whole against its size and SHA-256 on the way. Play sessions and
// updates both build releases this way; they differ only in where chunks come
// from and in what a failure means to them.
//
// The chunks are fetched and opened on a pool of worker threads, a bounded
// window of them ahead of the writing (base/tree_writer.hpp), yet everything
// observable is what the loop that takes one chunk at a time gives: the same
// files created in the same order, the same bytes, the same first error and
// the same partial output after it. Memory holds only the chunks in the
// window.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/tree_writer.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::runtime {

namespace assembly_error {
// The file system: a folder or file that cannot be made, a failed read or write.
struct Io {
    base::IoError error;
};
// The container rules: an unsafe path, a position outside the chunk list
// ("missing chunk {}"), a chunk entry that cannot be decoded or opened.
struct Format {
    format::ContainerError error;
};
// No source holds the chunk's stored bytes.
struct MissingChunk {
    std::string stored_hash_hex;
};
// Stored bytes whose SHA-256 is not the entry's stored hash.
struct StoredHashMismatch {
    std::uint32_t chunk_index;  // the entry's own field
};
// A whole file of the wrong size or SHA-256.
struct FileMismatch {
    std::string path;
    std::string expected;
    std::string computed;
};
}  // namespace assembly_error

using AssemblyError = std::variant<assembly_error::Io, assembly_error::Format, assembly_error::MissingChunk,
                                   assembly_error::StoredHashMismatch, assembly_error::FileMismatch>;

template <typename T>
using AssemblyResult = std::expected<T, AssemblyError>;

// Where the chunks of a release come from.
class ChunkProvider {
public:
    virtual ~ChunkProvider() = default;
    // The plain bytes of the entry at `position` of the manifest's chunk list,
    // proven by its content id, written at the start of slot: room for the
    // entry's uncompressed_size (at most 64 MiB) and base::kChunkSlotSlack
    // bytes, all of it usable while opening. scratch is room of the caller's
    // for the stored bytes. Called from several worker threads at once.
    virtual AssemblyResult<base::DecodedChunk> open(std::size_t position, const format::ManifestChunkEntry& entry,
                                                    std::span<std::uint8_t> slot, base::Buffer& scratch) const = 0;
};

struct AssembleOptions {
    // Worker threads; 0 picks default_worker_count(). Nothing observable
    // depends on it.
    std::size_t workers = 0;
};

// For each file entry, in order: the path checked as safe_extract_path does,
// its parent folders made one level at a time, the file created (replacing any old one) with the
// execute bits for owner, group and others when the entry is flagged
// executable (a game's launchers and engine binaries could not start
// otherwise), then chunks first_chunk_index to first_chunk_index +
// chunk_count - 1 of the chunk list written in order, then the length and
// SHA-256 compared with original_size and content_hash_hex. The first
// failure ends it; the files before it stay, and so does the failing file as
// far as it was written.
AssemblyResult<void> assemble_release(const format::ReleaseManifest& manifest, const std::filesystem::path& folder,
                                      const ChunkProvider& provider, const AssembleOptions& options = {});

}  // namespace quorvel::runtime
