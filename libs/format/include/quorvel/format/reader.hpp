#pragma once
// The container reader: opens a container file, checks its structure, decodes
// its sections into records and keeps the file open for reading chunks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/header.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

struct ContainerReader {
    ContainerHeader header;
    std::optional<ExtensionHeader> extension;  // present exactly when flag 0x02 is set
    ContainerMetadata metadata;
    FileIndex index;
    std::vector<ChunkRecord> chunks;
    std::optional<AuthenticationBlock> authentication;
    base::Digest root_hash{};
    std::uint64_t file_len = 0;
    // Chunks are read with positioned reads, so a reader never has a file
    // position to move; several threads may read chunks of one reader at once.
    base::File file;

    bool encrypted() const { return (header.flags & flags::encrypted) != 0; }
};

// Opens and checks the structure; checks no signature and reads no chunk.
Result<ContainerReader> open_container(const std::filesystem::path& path);
// The same, leaving the authentication block unread (authentication stays
// empty): for a caller that reads and verifies it beside other work with
// read_verified_authentication.
Result<ContainerReader> open_container_sections(const std::filesystem::path& path);

// The stored bytes of one chunk, checked against its stored hash.
Result<base::Bytes> read_stored_chunk(const ContainerReader& reader, std::uint32_t chunk_index);
// The same into a reused buffer.
Result<void> read_stored_chunk_into(const ContainerReader& reader, std::uint32_t chunk_index, base::Bytes& stored);
// The same into room when the stored bytes fit there, else into overflow:
// the bytes read.
Result<std::span<std::uint8_t>> read_stored_chunk_to(const ContainerReader& reader, std::uint32_t chunk_index,
                                                     std::span<std::uint8_t> room, base::Buffer& overflow);

// The plain bytes of one chunk: read, checked against its stored hash, opened.
Result<base::Bytes> read_chunk(const ContainerReader& reader, std::uint32_t chunk_index, const base::Key32* key);

// Checks the signed release manifest against the container itself; without
// a trusted key any signer is accepted.
Result<void> verify_container_authentication(const ContainerReader& reader,
                                             const std::optional<base::Ed25519PublicKey>& trusted_key);
// Reads and decodes the authentication block of a reader opened without it
// and checks it as verify_container_authentication does: what open_container
// and that check, one after the other, would report. Safe beside chunk reads
// of the same reader.
Result<AuthenticationBlock> read_verified_authentication(const ContainerReader& reader,
                                                         const std::optional<base::Ed25519PublicKey>& trusted_key);

}  // namespace quorvel::format
