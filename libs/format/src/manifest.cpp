/*
 * Builds the release manifest from the container's metadata, file index and chunk records, lays
 * out the byte message that is signed, and signs or verifies it. The message has a head of texts
 * and totals followed by the file entries and then the chunk entries. The entries can be laid out
 * first, with room left for the head, and the head filled in afterwards. Signing and verifying
 * both derive the message from the manifest's fields and not from its JSON text, so formatting has
 * no effect on a signature. The package root hash ties the manifest to the container's sections.
 */
#include "quorvel/format/manifest.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "list_pieces.hpp"
#include "quorvel/base/fatal.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/labels.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

std::unexpected<ContainerError> invalid_signature(std::string detail) {
    return fail(ce::InvalidSignature{std::move(detail)});
}

// Stops at UINT64_MAX instead of wrapping, so sizes that add up too high cannot turn into a small
// total.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Digests and the nonce become hex text, while the compression and encryption kinds become their
// plain numeric values.
ManifestChunkEntry manifest_chunk_entry(const ChunkRecord& c) {
    return {
        .chunk_index = c.chunk_index,
        .file_id = c.file_id,
        .content_id = digest_to_hex(c.content_id),
        .stored_hash_hex = digest_to_hex(c.stored_hash),
        .uncompressed_size = c.uncompressed_size,
        .stored_size = c.stored_size,
        .compression = static_cast<std::uint8_t>(c.compression),
        .encryption = static_cast<std::uint8_t>(c.encryption),
        .nonce_hex = base::to_hex(c.nonce),
    };
}

}  // namespace

std::vector<ManifestChunkEntry> manifest_chunk_entries_from_records(std::span<const ChunkRecord> chunks) {
    std::vector<ManifestChunkEntry> entries;
    entries.reserve(chunks.size());
    for (const auto& c : chunks) entries.push_back(manifest_chunk_entry(c));
    return entries;
}

// Fails only when an entry's path cannot be resolved. The result does not depend on whether a pool
// is given.
Result<ReleaseManifest> build_release_manifest(const ContainerMetadata& metadata, const FileIndex& index,
                                               std::span<const ChunkRecord> chunks, const base::Digest& root_hash,
                                               base::WorkerPool* pool) {
    ReleaseManifest m;
    // Made in pieces, side by side where a pool is given; the first entry
    // without a path is the one reported, as in order.
    const detail::ListPieces pieces(index.entries.size(), chunks.size());
    // Both lists get their full length before the pieces run. Each piece then assigns only its own
    // slots, so no lock is needed and no element moves while another thread writes.
    m.files.resize(index.entries.size());
    m.chunks.resize(chunks.size());
    // SIZE_MAX stands for no failure, as no entry can have that index.
    std::atomic<std::size_t> first_without_path{SIZE_MAX};
    pieces.for_each(pool, [&](std::size_t piece) {
        if (!pieces.of_files(piece)) {
            for (std::size_t i = pieces.begin(piece); i < pieces.end(piece); ++i)
                m.chunks[i] = manifest_chunk_entry(chunks[i]);
            return;
        }
        for (std::size_t i = pieces.begin(piece); i < pieces.end(piece); ++i) {
            const auto& e = index.entries[i];
            auto path = entry_path(index, e);
            if (!path) {
                std::size_t seen = first_without_path.load();
                // Lowers the shared index to the smallest one seen. A failed exchange reloads
                // seen, and the loop ends once a smaller index is there. If one piece fails at
                // 2050 and another at 70, the result is 70 in either order.
                while (i < seen && !first_without_path.compare_exchange_weak(seen, i)) {
                }
                // Later entries of this piece have larger indices and could not be the one
                // reported, so the piece can stop. Its unfilled slots do not matter, since the
                // manifest is then not returned.
                return;
            }
            m.files[i] = {
                .file_id = e.file_id,
                .path = std::string(*path),
                .category = std::string(category_word(e.file_type)),
                .executable = e.executable(),
                .original_size = e.original_size,
                .compressed_size = e.stored_size,
                .first_chunk_index = e.first_chunk_index,
                .chunk_count = e.chunk_count,
                .content_hash_hex = digest_to_hex(e.content_hash),
            };
        }
    });
    if (const std::size_t i = first_without_path.load(); i != SIZE_MAX)
        return std::unexpected(entry_path(index, index.entries[i]).error());
    // The totals are added up after the pieces have finished, on this thread alone, and so need no
    // atomics.
    for (const auto& e : index.entries) {
        m.total_original_size = saturating_add(m.total_original_size, e.original_size);
        m.total_stored_size = saturating_add(m.total_stored_size, e.stored_size);
    }

    m.manifest_version = kManifestVersion;
    m.game_id = metadata.game_id;
    m.release_id = metadata.release_id;
    m.build_id = metadata.build_id;
    m.game_name = metadata.game_name;
    m.platform = metadata.platform;
    m.architecture = metadata.architecture;
    m.entry_point = metadata.entry_point;
    m.created_at = metadata.created_at;
    m.wrapped_dek = metadata.wrapped_dek;
    m.package_root_hash_hex = digest_to_hex(root_hash);
    // The index and the chunk table hold at most 500,000 and 2,000,000 items.
    m.file_count = static_cast<std::uint32_t>(m.files.size());
    m.chunk_count = static_cast<std::uint32_t>(m.chunks.size());
    return m;
}

namespace {

// The texts of the message's head, in their order.
std::array<const std::string*, 9> head_texts(const ReleaseManifest& m) {
    // The size calculation and the writing of the head both walk this list, so a text added here
    // is counted and written alike. The pointers are valid only while the manifest lives.
    return {&m.game_id,   &m.release_id,   &m.build_id,    &m.game_name,
            &m.platform,  &m.architecture, &m.entry_point, &m.package_root_hash_hex,
            &m.created_at};
}

std::size_t signing_head_size(const ReleaseManifest& m) {
    // After the label come 2 bytes of version, 4 for each of the two counts and 8 for each of the
    // two totals. Each text adds a 4-byte length and its own bytes.
    std::size_t size = kManifestLabel.size() + 2 + 4 + 4 + 8 + 8;
    for (const auto* text : head_texts(m)) size += 4 + text->size();
    return size;
}

}  // namespace

// Lays out the entries and leaves the first head_room bytes unwritten. The message is not complete
// until finish_release_manifest_signing_message has filled them.
PendingSigningMessage release_manifest_signing_entries(const ReleaseManifest& m, base::WorkerPool* pool,
                                                       std::pmr::memory_resource* memory) {
    // These sizes must match the writes below byte for byte, or a piece would run into its
    // neighbour or leave a gap. A file with a 5-byte path and a 64-character hash takes 4 + 5 + 1
    // + 8 + 64 = 82 bytes.
    auto file_size = [](const ManifestFileEntry& f) { return 4 + f.path.size() + 1 + 8 + f.content_hash_hex.size(); };
    auto chunk_size = [](const ManifestChunkEntry& c) { return 4 + c.content_id.size() + c.stored_hash_hex.size(); };

    // The entries are laid out in pieces whose places are known from their
    // sizes, and filled side by side where a pool is given.
    const detail::ListPieces pieces(m.files.size(), m.chunks.size());
    // One more element than there are pieces: the last one is the length of the whole message. A
    // head of 300 bytes and pieces of 1000 and 500 give 300, 1300 and 1800.
    std::vector<std::size_t> starts(pieces.count() + 1);
    starts[0] = signing_head_size(m);
    for (std::size_t piece = 0; piece < pieces.count(); ++piece) {
        std::size_t size = 0;
        for (std::size_t i = pieces.begin(piece); i < pieces.end(piece); ++i)
            size += pieces.of_files(piece) ? file_size(m.files[i]) : chunk_size(m.chunks[i]);
        starts[piece + 1] = starts[piece] + size;
    }
    // Every byte is written below, by the piece it belongs to: left
    // uninitialised, the message's pages are first touched side by side.
    PendingSigningMessage out{.bytes = base::Buffer(memory), .head_room = starts[0]};
    out.bytes.resize_anew(starts.back());
    pieces.for_each(pool, [&](std::size_t piece) {
        // The cursor begins at the piece's own start, so the pieces write to separate stretches of
        // the buffer.
        base::ByteCursor put{out.bytes.data() + starts[piece]};
        for (std::size_t i = pieces.begin(piece); i < pieces.end(piece); ++i) {
            if (pieces.of_files(piece)) {
                const auto& f = m.files[i];
                put.le(f.file_id);
                put.bytes(base::as_bytes(f.path));
                // The path has no length in front of it; the zero byte marks where it ends.
                put.byte(0);
                put.le(f.original_size);
                put.bytes(base::as_bytes(f.content_hash_hex));
            } else {
                const auto& c = m.chunks[i];
                put.le(c.chunk_index);
                put.bytes(base::as_bytes(c.content_id));
                put.bytes(base::as_bytes(c.stored_hash_hex));
            }
        }
    });
    return out;
}

// The head is made from the manifest as it is now, so its numbers and texts may have been set
// after the entries were laid out, provided the texts kept their lengths. The entries themselves
// must not have changed, as they are not written again.
base::Buffer finish_release_manifest_signing_message(const ReleaseManifest& m, PendingSigningMessage message) {
    base::Bytes head;
    head.reserve(signing_head_size(m));
    base::append(head, kManifestLabel);
    base::put_le(head, m.manifest_version);
    for (const auto* text : head_texts(m)) base::put_prefixed(head, *text);
    base::put_le(head, m.file_count);
    base::put_le(head, m.chunk_count);
    base::put_le(head, m.total_original_size);
    base::put_le(head, m.total_stored_size);
    // A longer head would overwrite the first entries and a shorter one would leave uninitialised
    // bytes in the signed message.
    if (head.size() != message.head_room) base::fatal("signing message: a text changed its length after the entries");
    std::memcpy(message.bytes.data(), head.data(), head.size());
    // The explicit move is needed because a member of a parameter is not moved implicitly on
    // return.
    return std::move(message.bytes);
}

base::Buffer release_manifest_signing_message(const ReleaseManifest& m, base::WorkerPool* pool) {
    return finish_release_manifest_signing_message(m, release_manifest_signing_entries(m, pool));
}

// Signs the bytes as given and leaves the block's manifest empty. The caller has to supply the
// manifest the message came from, or the block will not verify.
AuthenticationBlock release_manifest_message_signature(base::ByteView message,
                                                       const base::Ed25519SigningKey& signing_key) {
    auto signature = signing_key.sign(message);
    return AuthenticationBlock{
        .algorithm = std::string(kSignatureAlgorithm),
        .signer_public_key_hex = base::to_hex(signing_key.public_key()),
        .signature_hex = base::to_hex(signature),
        .manifest = {},
    };
}

AuthenticationBlock release_manifest_signature(const ReleaseManifest& manifest,
                                               const base::Ed25519SigningKey& signing_key, base::WorkerPool* pool) {
    return release_manifest_message_signature(release_manifest_signing_message(manifest, pool).view(), signing_key);
}

AuthenticationBlock sign_release_manifest(ReleaseManifest manifest, const base::Ed25519SigningKey& signing_key) {
    // The signature has to come before the move, which takes the manifest's contents away.
    auto block = release_manifest_signature(manifest, signing_key);
    block.manifest = std::move(manifest);
    return block;
}

// The comparisons with the expected values come first, and the message is rebuilt and verified
// only when they have passed. The first check that fails decides the error.
Result<void> verify_authentication_block(const AuthenticationBlock& block, const base::Digest& root_hash,
                                         std::string_view expected_game_id, std::string_view expected_release_id,
                                         const std::optional<base::Ed25519PublicKey>& trusted_key) {
    const auto& m = block.manifest;
    if (block.algorithm != kSignatureAlgorithm)
        return invalid_signature(fmt::format("unsupported signature algorithm '{}'", block.algorithm));
    if (m.game_id != expected_game_id || m.release_id != expected_release_id)
        return fail(ce::IdentityMismatch{std::string(expected_game_id), std::string(expected_release_id), m.game_id,
                                         m.release_id});
    auto root_hex = digest_to_hex(root_hash);
    // The hashes are compared as text, so the manifest must spell its hash exactly as
    // digest_to_hex does.
    if (m.package_root_hash_hex != root_hex) return fail(ce::RootHashMismatch{m.package_root_hash_hex, root_hex});

    auto key_bytes = base::from_hex(block.signer_public_key_hex);
    if (!key_bytes) return invalid_signature("invalid signer_public_key_hex");
    // The length is checked before the copy, which reads exactly 32 bytes.
    if (key_bytes->size() != 32) return invalid_signature("public key must be 32 bytes");
    base::Ed25519PublicKey key{};
    std::memcpy(key.data(), key_bytes->data(), key.size());
    if (!base::ed25519_point_is_valid(key))
        return invalid_signature("signature error: Cannot decompress Edwards point");
    // Without a trusted key, the block is checked only against the public key it carries itself.
    // Callers that need to know who signed must pass one.
    if (trusted_key && *trusted_key != key)
        return invalid_signature("manifest signer does not match trusted platform Ed25519 public key");

    auto signature_bytes = base::from_hex(block.signature_hex);
    if (!signature_bytes) return invalid_signature("invalid signature_hex");
    if (signature_bytes->size() != 64) return invalid_signature("Ed25519 signature must be 64 bytes");
    base::Ed25519Signature signature{};
    std::memcpy(signature.data(), signature_bytes->data(), signature.size());
    // The message is rebuilt from the manifest in the block, so a change to any field that enters
    // the message makes this fail.
    if (!base::ed25519_verify(key, release_manifest_signing_message(m).view(), signature))
        return invalid_signature("Ed25519 signature verification failed");
    return {};
}

// Takes the sections' bytes; package_root_hash_of gives the same result when their digests are
// already known.
base::Digest package_root_hash(base::ByteView metadata, base::ByteView index, base::ByteView chunk_table) {
    return package_root_hash_of(base::sha256(metadata), base::sha256(index), base::sha256(chunk_table));
}

base::Digest package_root_hash_of(const base::Digest& metadata, const base::Digest& index,
                                  const base::Digest& chunk_table) {
    // The label and the order of the three digests are part of the hash. The digests have a fixed
    // length, so no separators are needed between them.
    base::Sha256 root;
    root.update(kRootLabel);
    root.update(metadata);
    root.update(index);
    root.update(chunk_table);
    return root.finish();
}

}  // namespace quorvel::format
