#include "quorvel/runtime/release_chunks.hpp"

#include <fmt/format.h>

#include "quorvel/format/chunk.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/file_checks.hpp"

namespace quorvel::runtime {

namespace ae = assembly_error;

AssemblyResult<void> StoredChunkSource::read(std::size_t position, const format::ManifestChunkEntry& entry,
                                             base::Bytes& stored) const {
    const auto& hash = entry.stored_hash_hex;
    const std::filesystem::path path = is_stored_hash_text(hash) ? stored_chunk_path(store_, hash) : "";
    if (!path.empty() && is_existing_file(path)) {
        if (auto read = read_whole_file_into(path, stored); !read)
            return std::unexpected(AssemblyError(ae::Io{read.error()}));
    } else if (!read_kept(position, hash, stored)) {
        return std::unexpected(AssemblyError(ae::MissingChunk{hash}));
    }
    if (!stored_hash_matches(stored, hash))
        return std::unexpected(AssemblyError(ae::StoredHashMismatch{entry.chunk_index}));
    return {};
}

bool StoredChunkSource::read_kept(std::size_t position, std::string_view stored_hash_hex, base::Bytes& stored) const {
    std::call_once(kept_opened_, [this] {
        if (!is_existing_file(kept_path_)) return;
        if (auto reader = format::open_container(kept_path_))
            kept_ = std::make_unique<format::ContainerReader>(std::move(*reader));
    });
    if (!kept_ || position >= kept_->chunks.size()) return false;
    if (format::digest_to_hex(kept_->chunks[position].stored_hash) != stored_hash_hex) return false;
    return format::read_stored_chunk_into(*kept_, static_cast<std::uint32_t>(position), stored).has_value();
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
    return std::visit(Map{}, error);
}

}  // namespace quorvel::runtime
