/*
 * Opens a container file and reads its parts back: the private open() decodes the headers, then
 * metadata, index, chunk table and, on request, the authentication block into a ContainerReader,
 * and computes the root hash from the raw section bytes. Payload bytes are not read while opening;
 * the chunk functions fetch them later through the file handle and the records kept in the reader.
 * Checking the signature is a separate call, which compares against the root hash and ids that
 * opening stored.
 */
#include "quorvel/format/reader.hpp"

#include <fmt/format.h>

#include <future>

#include "quorvel/format/authentication_cbor.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/format/metadata.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

// Every entry's chunk run lies inside the chunk table, and an entry without
// chunks describes an empty file.
Result<void> cross_check(const FileIndex& index, std::size_t chunk_count) {
    for (const auto& entry : index.entries) {
        // Summed in 64 bits so that a large first index cannot wrap to a small end: 4294967295 + 2
        // would be 1 in 32 bits.
        std::uint64_t end = std::uint64_t{entry.first_chunk_index} + entry.chunk_count;
        // The end is one past the last chunk, so a run of 2 from chunk 3 ends at 5 and passes with
        // a table of 5 records but not of 4.
        if (end > chunk_count)
            return fail(
                ce::MalformedIndex{fmt::format("entry file_id={} references chunks {}..{} outside chunk table len {}",
                                               entry.file_id, entry.first_chunk_index, end, chunk_count)});
        if (entry.chunk_count == 0 && entry.original_size != 0)
            return fail(ce::MalformedIndex{fmt::format("non-empty entry file_id={} has 0 chunks", entry.file_id)});
    }
    return {};
}

// Returns the bare unexpected, so that callers with different Result types can give the same
// error.
std::unexpected<ContainerError> missing_authentication() {
    return fail(ce::MalformedAuthentication{"container lacks Authentication Data block"});
}

// A chunk's record and the file offset of its stored bytes.
Result<std::pair<const ChunkRecord*, std::uint64_t>> locate_stored_chunk(const ContainerReader& reader,
                                                                         std::uint32_t chunk_index) {
    if (chunk_index >= reader.chunks.size())
        return fail(ce::MalformedChunkTable{fmt::format("chunk {} out of bounds", chunk_index)});
    // The returned pointer refers into reader.chunks, so it holds only while that vector is left
    // unchanged.
    const auto& record = reader.chunks[chunk_index];
    const std::uint64_t base_offset = reader.header.payload.offset;
    // Record offsets count from the start of the payload section: with the section at 500, a
    // record at 120 lies at 620 in the file. The test subtracts because the sum itself could wrap.
    if (base_offset > UINT64_MAX - record.payload_offset) return fail(ce::BoundsOverflow{"chunk_payload"});
    return std::pair{&record, base_offset + record.payload_offset};
}

// Only reads and decodes; the signature is left to verify_authentication_block.
Result<AuthenticationBlock> read_authentication(const base::File& file, const SectionRange& range) {
    auto bytes = read_section(file, range);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_authentication_block(*bytes);
}

Result<ContainerReader> open(const std::filesystem::path& path, bool with_authentication) {
    ContainerReader reader;
    auto file = base::File::open_read(path);
    if (!file) return io_failure(file.error());
    reader.file = std::move(*file);
    auto len = reader.file.size();
    if (!len) return io_failure(len.error());
    reader.file_len = *len;

    std::array<std::uint8_t, kHeaderSize> header_bytes{};
    if (auto r = reader.file.read_exact_at(0, header_bytes); !r) return io_failure(r.error());
    auto header = decode_container_header(header_bytes);
    if (!header) return std::unexpected(header.error());
    reader.header = *header;

    // Without this flag reader.extension stays empty, and with it the chunk table and the
    // authentication; cross_check then accepts only entries of empty files.
    if ((reader.header.flags & flags::extension_header) != 0) {
        std::array<std::uint8_t, kExtensionHeaderSize> extension_bytes{};
        if (auto r = reader.file.read_exact_at(kHeaderSize, extension_bytes); !r) return io_failure(r.error());
        reader.extension = decode_extension_header(extension_bytes);
    }
    // Must come before the first read_section, since the ranges in the headers are what those
    // reads go by.
    if (auto valid = validate_sections(reader.header, reader.extension, reader.file_len); !valid)
        return std::unexpected(valid.error());

    // The authentication section, the largest to decode, is read and decoded
    // beside the others; its failure counts only when they pass, as when it
    // came last. (Deferred to the end where no thread can be started.)
    std::future<Result<AuthenticationBlock>> authentication;
    // The task holds a reference to reader.file. The future is declared after reader, so on an
    // early return it is destroyed first, and its destructor waits for a running task while the
    // file is still open. Keep that order, and take the result before reader is returned.
    if (with_authentication && reader.extension && reader.extension->authentication.size != 0)
        authentication = std::async(std::launch::async | std::launch::deferred,
                                    [&file = reader.file, range = reader.extension->authentication] {
                                        return read_authentication(file, range);
                                    });

    auto metadata_bytes = read_section(reader.file, reader.header.metadata);
    if (!metadata_bytes) return std::unexpected(metadata_bytes.error());
    auto metadata = decode_metadata(*metadata_bytes);
    if (!metadata) return std::unexpected(metadata.error());
    reader.metadata = std::move(*metadata);

    // The chunk table is read, parsed and hashed beside the index; its
    // failure counts only when the index passes, as when it came after it.
    struct Table {
        std::vector<ChunkRecord> records;
        base::Digest digest = base::sha256({});
    };
    std::future<Result<Table>> table;
    // Shares reader.file by reference under the same lifetime rule as the authentication task; the
    // range and payload size are copied. Reads name their own offsets, so the tasks need no common
    // file position.
    if (reader.extension && reader.extension->chunk_table.size != 0)
        table = std::async(std::launch::async | std::launch::deferred,
                           [&file = reader.file, range = reader.extension->chunk_table,
                            payload_size = reader.header.payload.size]() -> Result<Table> {
                               auto bytes = read_section(file, range);
                               if (!bytes) return std::unexpected(bytes.error());
                               auto records = parse_chunk_table(*bytes, payload_size);
                               if (!records) return std::unexpected(records.error());
                               return Table{std::move(*records), base::sha256(*bytes)};
                           });

    auto index_bytes = read_section(reader.file, reader.header.index);
    if (!index_bytes) return std::unexpected(index_bytes.error());
    auto index = parse_file_index(*index_bytes);
    if (!index) return std::unexpected(index.error());
    reader.index = std::move(*index);
    // Hashed from the bytes as they lie in the file, not from the parsed index, so the digest does
    // not depend on encoding it again.
    const base::Digest index_digest = base::sha256(*index_bytes);

    // A container with no chunk table, or one of size 0, enters the root hash with the digest of
    // zero bytes.
    base::Digest table_digest = base::sha256({});
    if (table.valid()) {
        auto parsed = table.get();
        if (!parsed) return std::unexpected(parsed.error());
        reader.chunks = std::move(parsed->records);
        table_digest = parsed->digest;
    }
    // Needs both the index and the table, so it waits until the table's task has been taken.
    if (auto checked = cross_check(reader.index, reader.chunks.size()); !checked)
        return std::unexpected(checked.error());

    reader.root_hash = package_root_hash_of(base::sha256(*metadata_bytes), index_digest, table_digest);

    // Taken last, so that an error in any other section is reported before one in this block.
    if (authentication.valid()) {
        auto block = authentication.get();
        if (!block) return std::unexpected(block.error());
        reader.authentication = std::move(*block);
    }
    return reader;
}

}  // namespace

Result<ContainerReader> open_container(const std::filesystem::path& path) { return open(path, true); }

// Leaves reader.authentication empty even when the container has a block, so
// verify_container_authentication reports it missing; read_verified_authentication fetches it from
// the file instead.
Result<ContainerReader> open_container_sections(const std::filesystem::path& path) { return open(path, false); }

// Fills the caller's buffer, which can be reused from chunk to chunk. A failed read or hash leaves
// it empty, while an index outside the table returns before the buffer is touched.
Result<void> read_stored_chunk_into(const ContainerReader& reader, std::uint32_t chunk_index, base::Bytes& stored) {
    auto located = locate_stored_chunk(reader, chunk_index);
    if (!located) return std::unexpected(located.error());
    const auto& [record, offset] = *located;
    stored.resize(record->stored_size);
    if (auto r = reader.file.read_exact_at(offset, stored); !r) {
        stored.clear();
        return io_failure(r.error());
    }
    // The hash covers the bytes as stored, before decryption and decompression, so this check
    // needs no key.
    if (base::sha256(stored) != record->stored_hash) {
        stored.clear();
        return fail(ce::ChunkAuthentication{chunk_index});
    }
    return {};
}

// Returns a view of the chunk in room when it fits, otherwise in overflow: with 4096 bytes of
// room, a chunk of 100 uses the first 100 and one of 5000 goes to overflow. The view lasts only as
// long as that memory is kept unchanged. After a failure the memory may hold partial or unmatched
// bytes, so use only a returned span.
Result<std::span<std::uint8_t>> read_stored_chunk_to(const ContainerReader& reader, std::uint32_t chunk_index,
                                                     std::span<std::uint8_t> room, base::Buffer& overflow) {
    auto located = locate_stored_chunk(reader, chunk_index);
    if (!located) return std::unexpected(located.error());
    const auto& [record, offset] = *located;
    std::span<std::uint8_t> stored;
    if (record->stored_size <= room.size()) {
        stored = room.first(record->stored_size);
    } else {
        overflow.resize_anew(record->stored_size);
        stored = overflow.span();
    }
    if (auto r = reader.file.read_exact_at(offset, stored); !r) return io_failure(r.error());
    if (base::sha256(stored) != record->stored_hash) return fail(ce::ChunkAuthentication{chunk_index});
    return stored;
}

Result<base::Bytes> read_stored_chunk(const ContainerReader& reader, std::uint32_t chunk_index) {
    base::Bytes stored;
    if (auto r = read_stored_chunk_into(reader, chunk_index, stored); !r) return std::unexpected(r.error());
    return stored;
}

Result<base::Bytes> read_chunk(const ContainerReader& reader, std::uint32_t chunk_index, const base::Key32* key) {
    auto stored = read_stored_chunk(reader, chunk_index);
    if (!stored) return std::unexpected(stored.error());
    // The index needs no second check here, as read_stored_chunk has already refused one outside
    // the table.
    const auto& record = reader.chunks[chunk_index];
    // The associated data ties the chunk to its game, release, file, position and content id; an
    // encrypted chunk opens only with the same values it was sealed with.
    auto aad = chunk_aad(reader.metadata.game_id, reader.metadata.release_id, record.file_id, record.chunk_index,
                         record.content_id);
    return open_chunk(*stored, record.chunk_index, record.uncompressed_size, record.content_id,
                      record.compression == CompressionKind::zstd,
                      record.encryption == EncryptionKind::xchacha20_poly1305, record.nonce, key, aad);
}

// Works on the block that open_container decoded and on the root hash computed then, without
// reading the file again.
Result<void> verify_container_authentication(const ContainerReader& reader,
                                             const std::optional<base::Ed25519PublicKey>& trusted_key) {
    if (!reader.authentication) return missing_authentication();
    return verify_authentication_block(*reader.authentication, reader.root_hash, reader.metadata.game_id,
                                       reader.metadata.release_id, trusted_key);
}

Result<AuthenticationBlock> read_verified_authentication(const ContainerReader& reader,
                                                         const std::optional<base::Ed25519PublicKey>& trusted_key) {
    // The same condition under which open() skips the block, so an absent extension and a size of
    // 0 both count as missing.
    if (!reader.extension || reader.extension->authentication.size == 0) return missing_authentication();
    auto block = read_authentication(reader.file, reader.extension->authentication);
    if (!block) return std::unexpected(block.error());
    // The block is handed out only after it verifies; a caller never receives a decoded but
    // refused one.
    if (auto verified = verify_authentication_block(*block, reader.root_hash, reader.metadata.game_id,
                                                    reader.metadata.release_id, trusted_key);
        !verified)
        return std::unexpected(verified.error());
    return block;
}

}  // namespace quorvel::format
