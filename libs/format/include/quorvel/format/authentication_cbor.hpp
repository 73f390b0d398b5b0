#pragma once
// The authentication section: the signed release manifest (AuthenticationBlock)
// as one CBOR item. Records are maps with their field names as keys, written
// in declaration order; an absent wrapped_dek is left out; lists are arrays.
// Reading accepts any entry order and any well-formed encoding of the values.

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

// Writes the block as it is, checking none of its fields. The result type
// leaves room for MalformedAuthentication, which an in-memory write of these
// records never produces.
Result<base::Bytes> encode_authentication_block(const AuthenticationBlock& block);
// The same bytes in two parts, so that the manifest can be encoded while it
// is signed: the head (the map and every entry of the block but its last)
// and the manifest's entry, which follows it.
base::Bytes encode_authentication_head(const AuthenticationBlock& block);
base::Bytes encode_manifest_entry(const ReleaseManifest& manifest);
// The manifest's entry in pieces that, back to back, are its bytes: made side
// by side on the pool and this thread, each a few hundred KiB, in `memory`
// (a writer's RunMemory).
using ManifestPiece = std::pmr::vector<std::uint8_t>;
std::pmr::vector<ManifestPiece> encode_manifest_entry_pieces(
    const ReleaseManifest& manifest, base::WorkerPool& pool,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Reads the first CBOR item of bytes (anything after it is ignored) as a
// block; MalformedAuthentication with the reader's detail on failure. Checks
// form only: verify_authentication_block checks content.
Result<AuthenticationBlock> decode_authentication_block(base::ByteView bytes);

}  // namespace quorvel::format
