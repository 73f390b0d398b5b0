#pragma once
// The release manifest: built from a container's sections, signed with
// Ed25519 over a binary message made of its fields (never over its CBOR or
// JSON bytes, so every form of one manifest verifies alike), verified, and
// tied to its container by the package root hash.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

inline constexpr std::uint16_t kManifestVersion = 1;
inline constexpr std::string_view kSignatureAlgorithm = "ed25519";

// The manifest of a container just written: one file entry per index entry,
// one chunk entry per record, identity and wrapped key from the metadata.
// MalformedIndex "missing path_id {}" for an entry outside the path table.
// With a pool, the entries are made side by side on it and this thread.
Result<ReleaseManifest> build_release_manifest(const ContainerMetadata& metadata, const FileIndex& index,
                                               std::span<const ChunkRecord> chunks, const base::Digest& root_hash,
                                               base::WorkerPool* pool = nullptr);

std::vector<ManifestChunkEntry> manifest_chunk_entries_from_records(std::span<const ChunkRecord> chunks);

// The bytes that are signed: the manifest label, then the identity texts,
// counts, totals, and per file and per chunk the fields that pin content.
base::Buffer release_manifest_signing_message(const ReleaseManifest& manifest, base::WorkerPool* pool = nullptr);
// The same in two steps, for a writer that has the entries before the root
// hash: the entries after room for the head, then the head once the texts are
// final. The head's length depends on the texts' lengths only (the root
// hash's text is 64 digits whatever its value); a text that changed its
// length in between is a fault of the caller, and fatal.
struct PendingSigningMessage {
    base::Buffer bytes;
    std::size_t head_room = 0;
};
// Its bytes come from `memory` when one is given (a run's RunMemory).
PendingSigningMessage release_manifest_signing_entries(const ReleaseManifest& manifest,
                                                       base::WorkerPool* pool = nullptr,
                                                       std::pmr::memory_resource* memory = nullptr);
base::Buffer finish_release_manifest_signing_message(const ReleaseManifest& manifest, PendingSigningMessage message);

// The deterministic RFC 8032 signature of the manifest's signing message.
AuthenticationBlock sign_release_manifest(ReleaseManifest manifest, const base::Ed25519SigningKey& signing_key);
// The same block without its manifest, which is only read: for signing while
// the manifest is encoded.
AuthenticationBlock release_manifest_signature(const ReleaseManifest& manifest,
                                               const base::Ed25519SigningKey& signing_key,
                                               base::WorkerPool* pool = nullptr);
// The same from the finished signing message.
AuthenticationBlock release_manifest_message_signature(base::ByteView message,
                                                       const base::Ed25519SigningKey& signing_key);

// Checks, in this order, the first failure deciding: the algorithm word, the
// identity, the root hash text, the signer key's text, size and curve point,
// the trusted key (when given), the signature's text and size, and the
// plain RFC 8032 verification.
Result<void> verify_authentication_block(const AuthenticationBlock& block, const base::Digest& root_hash,
                                         std::string_view expected_game_id, std::string_view expected_release_id,
                                         const std::optional<base::Ed25519PublicKey>& trusted_key);

// SHA-256 of the root label and the SHA-256 of each of the three sections,
// exactly as stored (an absent chunk table as empty bytes).
base::Digest package_root_hash(base::ByteView metadata, base::ByteView index, base::ByteView chunk_table);
// The same from the three sections' SHA-256, each taken where its section is made.
base::Digest package_root_hash_of(const base::Digest& metadata, const base::Digest& index,
                                  const base::Digest& chunk_table);

}  // namespace quorvel::format
