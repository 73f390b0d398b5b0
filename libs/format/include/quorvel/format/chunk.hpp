#pragma once
// Sealing and opening single chunks: zstd when it makes the chunk smaller,
// then XChaCha20-Poly1305 under the release's data key with associated data
// that binds the chunk to its game, release, file, position and content.

#include <cstdint>
#include <memory_resource>
#include <span>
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

// The same into memory the caller owns, for the chunk pipelines: out has room
// for sealed_capacity(plain.size()) bytes and receives the stored bytes at
// its start (the tag last when encrypted).
struct SealedInfo {
    std::size_t size = 0;  // stored bytes at the start of out
    bool compressed = false;
    bool encrypted = false;
    base::AeadNonce nonce{};  // all zero when not encrypted
};
std::size_t sealed_capacity(std::size_t plain_size);

// A zstd compression context: costly to build (megabytes of tables at the
// usual levels), so a pipeline keeps a few and hands each to one job at a
// time rather than letting every worker thread keep its own.
class ChunkCompressor {
public:
    ChunkCompressor();
    // Its tables in `memory` (a writer's RunMemory), which must outlive it.
    explicit ChunkCompressor(std::pmr::memory_resource* memory);
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    void* zstd_context() const { return context_; }

private:
    void* context_;
};

// Without a compressor, one kept by the calling thread. With a key, the
// chunk is sealed with `nonce`, fresh random bytes the caller drew (many at
// once), or without one with a nonce drawn here.
Result<SealedInfo> seal_chunk_to(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                                 base::ByteView aad, std::span<std::uint8_t> out, ChunkCompressor* compressor = nullptr,
                                 const base::AeadNonce* nonce = nullptr);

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

// The same on memory the caller owns: stored is decrypted where it lies, and
// the plain chunk comes back as a view either into stored (a chunk that is
// not compressed) or into out, which must have room for uncompressed_size + 1
// bytes. The checks and their order are open_chunk's.
Result<base::ByteView> open_chunk_span(std::span<std::uint8_t> stored, std::uint32_t chunk_index,
                                       std::uint32_t uncompressed_size, const base::Digest& content_id, bool compressed,
                                       bool encrypted, const base::AeadNonce& nonce, const base::Key32* key,
                                       base::ByteView aad, std::span<std::uint8_t> out);

// Whether the path's extension names an already-compressed format.
bool is_precompressed_extension(std::string_view path);

std::string digest_to_hex(const base::Digest& digest);

}  // namespace quorvel::format
