#pragma once
// Sealing and opening single chunks: zstd when it makes the chunk smaller,
// then XChaCha20-Poly1305 under the release's data key with associated data
// that binds the chunk to its game, release, file, position and content.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/error.hpp"

namespace quorvel::format {

// MAX_CHUNK_SIZE: the largest plain chunk, 64 MiB.
inline constexpr std::uint32_t kMaxChunkSize = 67108864;

struct SealedChunk {
    base::Bytes stored;
    bool compressed = false;
    bool encrypted = false;
    base::AeadNonce nonce{};  // all zero when not encrypted
};

// Without a key (nullptr) the chunk is not encrypted and aad is unused.
Result<SealedChunk> seal_chunk(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                               base::ByteView aad);
// The same, into a SealedChunk whose buffer is reused from call to call: the
// hot loops keep their buffers so that no chunk costs fresh pages.
Result<void> seal_chunk_into(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                             base::ByteView aad, SealedChunk& out);

base::Bytes chunk_aad(std::string_view game_id, std::string_view release_id, std::uint32_t file_id,
                      std::uint32_t chunk_index, const base::Digest& content_id);

// The plain chunk, exactly uncompressed_size bytes, proven by content_id.
// chunk_index serves the error messages only; key and nonce are used only
// when encrypted.
Result<base::Bytes> open_chunk(base::ByteView stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                               const base::Digest& content_id, bool compressed, bool encrypted,
                               const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad);

// The same for a caller that owns the stored bytes: stored is opened where it
// lies (decrypted in place) and is left as scratch; out receives the plain
// chunk, or is left empty on failure. Both buffers keep their capacity.
Result<void> open_chunk_in_place(base::Bytes& stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                                 const base::Digest& content_id, bool compressed, bool encrypted,
                                 const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad,
                                 base::Bytes& out);

// Whether the path's extension names an already-compressed format.
bool is_precompressed_extension(std::string_view path);

std::string digest_to_hex(const base::Digest& digest);

}  // namespace quorvel::format
