/*
 * Extracts the files of an open container into a folder. extract_container creates the target,
 * resolves each index entry to its path, and hands the tree writer an adapter over the reader. The
 * writer asks the adapter for each file's chunk range and path, has chunks decoded into slots, and
 * passes the finished size and digest back for checking against the index. The adapter holds only
 * references and a key pointer, and its methods are const, so the workers change no state in it.
 */
#include "quorvel/format/extract.hpp"

#include <fmt/format.h>

#include <cstring>

#include "quorvel/base/sha256.hpp"
#include "quorvel/base/tree_folders.hpp"
#include "quorvel/base/tree_writer.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

// The index entries and chunk records of an open container as the tree writer
// reads them. Chunks are read with positioned reads, so the workers share the
// reader's file.
class ContainerTree {
public:
    using Error = ContainerError;

    // Copies nothing: the reader, the file list and the key must outlive this object, as they do
    // during the write_tree call.
    ContainerTree(const ContainerReader& reader, const std::vector<std::pair<std::string, IndexEntry>>& files,
                  const base::Key32* key)
        : reader_(reader), files_(files), key_(key) {}

    std::size_t file_count() const { return files_.size(); }
    base::TreeFile file(std::size_t i) const {
        const auto& entry = files_[i].second;
        return {entry.first_chunk_index, entry.chunk_count, false};
    }
    std::uint64_t chunk_count() const { return reader_.chunks.size(); }
    // The size from the record is capped at kMaxChunkSize, so a record with a larger value cannot
    // raise the hint above that.
    std::size_t plain_size_hint(std::uint64_t position) const {
        return std::min<std::size_t>(reader_.chunks[position].uncompressed_size, kMaxChunkSize);
    }
    ContainerError missing_chunk(std::uint64_t position) const {
        return ce::MalformedChunkTable{fmt::format("chunk {} out of bounds", position)};
    }
    // The path is checked before the writer can get it, and a rejected one comes back as an error.
    // The returned view points into files_.
    Result<std::string_view> path(std::size_t i) const {
        if (auto checked = check_extract_path(files_[i].first); !checked) return std::unexpected(checked.error());
        return std::string_view(files_[i].first);
    }

    // Reads, checks and opens the chunk as read_chunk does; a stored chunk
    // that is not compressed is read into the slot and opened there.
    Result<base::DecodedChunk> decode(std::uint64_t position, std::span<std::uint8_t> slot,
                                      base::Buffer& scratch) const {
        const auto& record = reader_.chunks[position];
        const auto index = static_cast<std::uint32_t>(position);
        const bool compressed = record.compression == CompressionKind::zstd;
        // A compressed chunk gets an empty span here because the slot is needed for its
        // decompressed output. An uncompressed one can be read straight into the slot, which saves
        // a copy.
        auto stored = read_stored_chunk_to(reader_, index, compressed ? std::span<std::uint8_t>{} : slot, scratch);
        if (!stored) return std::unexpected(stored.error());

        // The associated data ties the chunk to its game, release, file, position and content id,
        // so it must be built from the same values as at sealing.
        auto aad = chunk_aad(reader_.metadata.game_id, reader_.metadata.release_id, record.file_id, record.chunk_index,
                             record.content_id);
        auto plain =
            open_chunk_span(*stored, record.chunk_index, record.uncompressed_size, record.content_id, compressed,
                            record.encryption == EncryptionKind::xchacha20_poly1305, record.nonce, key_, aad, slot);
        if (!plain) return std::unexpected(plain.error());
        // The plaintext may lie elsewhere in the slot or outside it. It has to start at the front
        // of the slot, and memmove is used because source and destination can overlap.
        if (plain->data() != slot.data() && !plain->empty()) std::memmove(slot.data(), plain->data(), plain->size());
        return base::DecodedChunk{plain->size(), record.content_id};
    }

    // Length and hash must both match the index entry; no value means the file is good.
    std::optional<ContainerError> check(std::size_t i, std::uint64_t bytes, const base::Digest& digest) const {
        const auto& [path, entry] = files_[i];
        if (bytes == entry.original_size && digest == entry.content_hash) return std::nullopt;
        return ContainerError(ce::IntegrityMismatch{path, digest_to_hex(entry.content_hash), digest_to_hex(digest)});
    }
    bool remove_mismatched() const { return true; }
    ContainerError io(base::IoError error) const { return ContainerError(std::move(error)); }

private:
    const ContainerReader& reader_;
    const std::vector<std::pair<std::string, IndexEntry>>& files_;
    const base::Key32* key_;
};

}  // namespace

// The result keeps the order of the index entries and owns copies of the paths, so it does not
// depend on the index afterwards.
Result<std::vector<std::pair<std::string, IndexEntry>>> resolve_index_paths(const FileIndex& index) {
    std::vector<std::pair<std::string, IndexEntry>> out;
    out.reserve(std::min<std::size_t>(index.entries.size(), 4096));
    for (const auto& entry : index.entries) {
        auto path = entry_path(index, entry);
        if (!path) return std::unexpected(path.error());
        out.emplace_back(std::string(*path), entry);
    }
    return out;
}

Result<std::uint64_t> extract_container(const ContainerReader& reader, const std::filesystem::path& target,
                                        const base::Key32* key, const ExtractOptions& options) {
    // The target folder is made before the index paths are resolved, so it can exist even if
    // extraction then fails.
    if (auto made = base::make_folders(target); !made) return io_failure(made.error());
    auto files = resolve_index_paths(reader.index);
    if (!files) return std::unexpected(files.error());
    const ContainerTree tree(reader, *files, key);
    if (auto written = base::write_tree(tree, target, options.workers, options.stop); !written)
        return std::unexpected(std::move(written.error()));
    // Reached only when write_tree succeeds; the count is the number of index entries.
    return static_cast<std::uint64_t>(files->size());
}

}  // namespace quorvel::format
