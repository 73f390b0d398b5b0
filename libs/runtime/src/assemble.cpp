/*
 * Rebuilds a release in a folder by giving base::write_tree an adapter over the manifest and a
 * chunk provider. Through the adapter the tree writer learns which chunks make up a file, has them
 * decoded and compares the result with the manifest. The adapter holds no state of its own beyond
 * two references, and it turns path, chunk table and I/O failures into AssemblyError.
 */
#include "quorvel/runtime/assemble.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quorvel/format/chunk.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::runtime {

namespace ae = assembly_error;

namespace {

// The files and chunks of a manifest as the tree writer reads them.
class ReleaseTree {
public:
    using Error = AssemblyError;

    // Stores references, so the manifest and the provider must outlive the tree. In
    // assemble_release both outlast the write.
    ReleaseTree(const format::ReleaseManifest& manifest, const ChunkProvider& provider)
        : manifest_(manifest), provider_(provider) {}

    std::size_t file_count() const { return manifest_.files.size(); }
    base::TreeFile file(std::size_t i) const {
        const auto& entry = manifest_.files[i];
        return {entry.first_chunk_index, entry.chunk_count, entry.executable};
    }
    std::uint64_t chunk_count() const { return manifest_.chunks.size(); }
    // The size is only the manifest's claim, so the hint is capped at kMaxChunkSize and an
    // oversized entry cannot ask for a huge buffer.
    std::size_t plain_size_hint(std::uint64_t position) const {
        return std::min<std::size_t>(manifest_.chunks[position].uncompressed_size, format::kMaxChunkSize);
    }
    AssemblyError missing_chunk(std::uint64_t position) const {
        return ae::Format{format::container_error::MalformedChunkTable{fmt::format("missing chunk {}", position)}};
    }
    // The path is checked before it is handed out, so an unacceptable one fails here instead of
    // naming a file. The view points into the manifest.
    AssemblyResult<std::string_view> path(std::size_t i) const {
        const auto& path = manifest_.files[i].path;
        if (auto checked = format::check_extract_path(path); !checked)
            return std::unexpected(AssemblyError(ae::Format{checked.error()}));
        return std::string_view(path);
    }
    AssemblyResult<base::DecodedChunk> decode(std::uint64_t position, std::span<std::uint8_t> slot,
                                              base::Buffer& scratch) const {
        const auto i = static_cast<std::size_t>(position);
        return provider_.open(i, manifest_.chunks[i], slot, scratch);
    }
    // Size and hash must both agree; nullopt means they do. The hashes are compared as text, so
    // the manifest has to spell the digest exactly as digest_to_hex does.
    std::optional<AssemblyError> check(std::size_t i, std::uint64_t bytes, const base::Digest& digest) const {
        const auto& entry = manifest_.files[i];
        std::string computed = format::digest_to_hex(digest);
        if (bytes == entry.original_size && computed == entry.content_hash_hex) return std::nullopt;
        return ae::FileMismatch{entry.path, entry.content_hash_hex, std::move(computed)};
    }
    // The caller decides what a mismatch means for its folder.
    bool remove_mismatched() const { return false; }
    AssemblyError io(base::IoError error) const { return ae::Io{std::move(error)}; }

private:
    const format::ReleaseManifest& manifest_;
    const ChunkProvider& provider_;
};

}  // namespace

AssemblyResult<void> assemble_release(const format::ReleaseManifest& manifest, const std::filesystem::path& folder,
                                      const ChunkProvider& provider, const AssembleOptions& options) {
    const ReleaseTree tree(manifest, provider);
    return base::write_tree(tree, folder, options.workers);
}

}  // namespace quorvel::runtime
