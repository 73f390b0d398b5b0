/*
 * Turns one plain chunk into its stored form and back. Sealing compresses first, keeps the result
 * only if it is smaller, then encrypts it in place and puts the tag behind it; opening undoes this
 * in reverse and finally compares the SHA-256 of the plain bytes with the expected content id.
 * Each direction has a core that works on spans the caller supplies, with wrappers around it that
 * size, trim and clear buffers. The compressed and encrypted flags, the nonce and the associated
 * data are not stored in the chunk bytes, so the caller must keep them or rebuild them exactly.
 */
#include "quorvel/format/chunk.hpp"

// For ZSTD_createCCtx_advanced: a context whose tables come from the caller's
// memory.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "quorvel/base/fatal.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/format/labels.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

// zstd contexts are costly to build; each thread keeps one of each.
struct CompressContext {
    // Creation can fail and leave null; users of the context test for that, and zstd's free
    // functions accept null.
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~CompressContext() { ZSTD_freeCCtx(ctx); }
};
struct DecompressContext {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~DecompressContext() { ZSTD_freeDCtx(ctx); }
};

std::unexpected<ContainerError> compression_error(std::string detail) {
    return fail(ce::CompressionError{std::move(detail)});
}

// Decodes a zstd stream (one frame or several) into out, producing at most
// limit bytes (out has room for them): output that would go beyond the limit
// stops the decoding with exactly limit bytes counted as produced, so the
// caller's length check reports it.
Result<std::size_t> zstd_decode_bounded(base::ByteView input, std::size_t limit, std::span<std::uint8_t> out) {
    // No input counts as zero bytes produced, which suits only a chunk declared to be empty.
    if (input.empty()) return std::size_t{0};
    thread_local DecompressContext dctx;
    if (dctx.ctx == nullptr) return compression_error("failed to create zstd decompression context");
    std::size_t produced = ZSTD_decompressDCtx(dctx.ctx, out.data(), limit, input.data(), input.size());
    if (ZSTD_isError(produced)) {
        if (ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall) return limit;  // limit bytes and more
        return compression_error(ZSTD_getErrorName(produced));
    }
    return produced;
}

// Entries must be lower case and without the dot, since is_precompressed_extension lower-cases
// only the path's side of the comparison.
constexpr std::array<std::string_view, 24> kPrecompressedExtensions = {
    "gz",  "xz",  "7z",  "jpg", "png", "gif", "ogg",  "mp3",  "aac",  "m4a",  "mp4",  "mkv",
    "avi", "mov", "ogv", "zip", "zst", "bz2", "jpeg", "webp", "avif", "opus", "flac", "webm"};

}  // namespace

// The room seal_chunk_to needs in its output in the worst case. It is larger than the final size
// for most data, because zstd is given its full bound to write into even when the frame is then
// discarded for the plain bytes.
std::size_t sealed_capacity(std::size_t plain_size) { return ZSTD_compressBound(plain_size) + base::kAeadTagSize; }

namespace {

// zstd frees without telling the size, which a memory resource needs: each
// block carries it in a header as long as the alignment kept.
constexpr std::size_t kBlockHeader = 64;

// A request for 1000 bytes takes 1064 from the resource, notes 1000 at the start and returns the
// address 64 bytes in. Since the block is aligned to 64 and the header is 64 long, the returned
// address is aligned to 64 as well.
void* allocate_in(void* memory, std::size_t size) {
    auto* block = static_cast<std::uint8_t*>(
        static_cast<std::pmr::memory_resource*>(memory)->allocate(size + kBlockHeader, kBlockHeader));
    std::memcpy(block, &size, sizeof size);
    return block + kBlockHeader;
}

// Steps back to the header to recover the size, because deallocate must be given the same size and
// alignment as the matching allocate: 1000 + 64 in the example above.
void free_in(void* memory, void* address) {
    if (address == nullptr) return;
    auto* block = static_cast<std::uint8_t*>(address) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<std::pmr::memory_resource*>(memory)->deallocate(block, size + kBlockHeader, kBlockHeader);
}

}  // namespace

ChunkCompressor::ChunkCompressor() : context_(ZSTD_createCCtx()) {}
// The resource must outlive the compressor: the context keeps the pointer and gives its blocks
// back through free_in when the destructor frees it.
ChunkCompressor::ChunkCompressor(std::pmr::memory_resource* memory)
    : context_(ZSTD_createCCtx_advanced(ZSTD_customMem{allocate_in, free_in, memory})) {}
ChunkCompressor::~ChunkCompressor() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context_)); }

// out must hold at least sealed_capacity(plain.size()) bytes and must not overlap plain; its
// length is not compared with the bound before zstd writes. Without a key the chunk is stored
// unencrypted and aad and nonce are not used. On an error the contents of out are unspecified.
Result<SealedInfo> seal_chunk_to(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                                 base::ByteView aad, std::span<std::uint8_t> out, ChunkCompressor* compressor,
                                 const base::AeadNonce* nonce) {
    if (plain.size() > kMaxChunkSize)
        return compression_error(fmt::format("chunk size {} exceeds limit {}", plain.size(), kMaxChunkSize));

    // The frame is written straight into out and, with a key, encrypted where
    // it lies.
    SealedInfo info;
    if (compress && !plain.empty()) {
        ZSTD_CCtx* ctx = nullptr;
        if (compressor != nullptr) {
            ctx = static_cast<ZSTD_CCtx*>(compressor->zstd_context());
        } else {
            // Built on a thread's first use and kept until the thread ends, so no two threads
            // share a context.
            thread_local CompressContext own;
            ctx = own.ctx;
        }
        if (ctx == nullptr) return compression_error("failed to create zstd compression context");
        const std::size_t bound = ZSTD_compressBound(plain.size());
        std::size_t written = ZSTD_compressCCtx(ctx, out.data(), bound, plain.data(), plain.size(), level);
        if (ZSTD_isError(written)) return compression_error(ZSTD_getErrorName(written));
        // A frame that saves nothing is dropped: for 1000 plain bytes a frame of 999 is kept,
        // while one of 1000 leaves compressed unset and the plain bytes overwrite it below.
        if (written < plain.size()) {
            info.size = written;
            info.compressed = true;
        }
    }
    if (!info.compressed) {
        info.size = plain.size();
        // An empty chunk may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!plain.empty()) std::memcpy(out.data(), plain.data(), plain.size());
    }
    if (key == nullptr) return info;

    // A nonce handed in must not have been used before with the same key, as repeating one breaks
    // XChaCha20-Poly1305's protection.
    if (nonce != nullptr) {
        info.nonce = *nonce;
    } else {
        base::fill_random(info.nonce);
    }
    if (base::all_zero(info.nonce)) return fail(ce::EncryptionError{"refusing to encrypt chunk with all-zero nonce"});
    // info.size is still the length of the body here, so the tag lands right behind it, and it may
    // grow only after this call. A body of 400 bytes ends up as 416 stored bytes; an empty chunk
    // becomes a tag alone.
    if (!base::xchacha_seal_detached(*key, info.nonce, aad, out.subspan(0, info.size),
                                     out.subspan(info.size).first<base::kAeadTagSize>()))
        return fail(ce::EncryptionError{"XChaCha20-Poly1305 encryption failed"});
    info.size += base::kAeadTagSize;
    info.encrypted = true;
    return info;
}

Result<void> seal_chunk_into(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                             base::ByteView aad, SealedChunk& out) {
    // Made as large as the worst case first, then cut to the sealed size once that is known.
    out.stored.resize(sealed_capacity(plain.size()));
    auto sealed = seal_chunk_to(plain, compress, level, key, aad, out.stored);
    // The output is reset on failure so that a reused SealedChunk does not show the flags or nonce
    // of an earlier chunk.
    if (!sealed) {
        out.stored.clear();
        out.compressed = false;
        out.encrypted = false;
        out.nonce = {};
        return std::unexpected(sealed.error());
    }
    out.stored.resize(sealed->size);
    out.compressed = sealed->compressed;
    out.encrypted = sealed->encrypted;
    out.nonce = sealed->nonce;
    return {};
}

Result<SealedChunk> seal_chunk(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                               base::ByteView aad) {
    SealedChunk sealed;
    if (auto done = seal_chunk_into(plain, compress, level, key, aad, sealed); !done)
        return std::unexpected(done.error());
    return sealed;
}

// Ties a sealed chunk to its game, release, file, position and content, so a chunk moved elsewhere
// fails to open. The length prefixes keep the ids apart: "ab" with "c" and "a" with "bc" give
// different bytes. Sealing and opening must build identical bytes, so changing the order or
// encoding here makes chunks already sealed unreadable.
base::Bytes chunk_aad(std::string_view game_id, std::string_view release_id, std::uint32_t file_id,
                      std::uint32_t chunk_index, const base::Digest& content_id) {
    base::Bytes aad;
    aad.reserve(kChunkLabel.size() + 16 + game_id.size() + release_id.size() + content_id.size());
    base::append(aad, kChunkLabel);
    base::put_prefixed(aad, game_id);
    base::put_prefixed(aad, release_id);
    base::put_le(aad, file_id);
    base::put_le(aad, chunk_index);
    base::append(aad, content_id);
    return aad;
}

// Decrypts inside stored, so the ciphertext is gone afterwards and the same buffer cannot be
// opened twice. The returned view points into out for a compressed chunk and into stored
// otherwise, and lasts only as long as that buffer. For a compressed chunk, out must have room for
// uncompressed_size + 1 bytes.
Result<base::ByteView> open_chunk_span(std::span<std::uint8_t> stored, std::uint32_t chunk_index,
                                       std::uint32_t uncompressed_size, const base::Digest& content_id, bool compressed,
                                       bool encrypted, const base::AeadNonce& nonce, const base::Key32* key,
                                       base::ByteView aad, std::span<std::uint8_t> out) {
    if (uncompressed_size > kMaxChunkSize)
        return compression_error(
            fmt::format("declared uncompressed size {} exceeds MAX_CHUNK_SIZE", uncompressed_size));
    base::ByteView payload = stored;
    if (encrypted) {
        if (key == nullptr) return fail(ce::MissingKey{});
        // Without this test the subtraction below would wrap around for a chunk shorter than its
        // tag.
        if (stored.size() < base::kAeadTagSize) return fail(ce::ChunkAuthentication{chunk_index});
        const std::size_t body = stored.size() - base::kAeadTagSize;
        if (!base::xchacha_open_detached(*key, nonce, aad, stored.subspan(0, body),
                                         stored.subspan(body).first<base::kAeadTagSize>()))
            return fail(ce::ChunkAuthentication{chunk_index});
        payload = stored.subspan(0, body);
    }

    base::ByteView plain;
    if (compressed) {
        // The one byte above the declared size makes excess output visible. With 100 declared the
        // limit is 101: a frame of 100 bytes yields 100 and passes, while one of 5000 yields 101
        // and fails the comparison.
        auto decoded = zstd_decode_bounded(payload, std::size_t{uncompressed_size} + 1, out);
        if (!decoded) return std::unexpected(decoded.error());
        if (*decoded != uncompressed_size)
            return compression_error(fmt::format("decompressed chunk {} length mismatch: expected {}, got {}",
                                                 chunk_index, uncompressed_size, *decoded));
        plain = base::ByteView(out.data(), *decoded);
    } else {
        if (payload.size() != uncompressed_size)
            return compression_error(fmt::format("chunk {} size mismatch: expected {}, got {}", chunk_index,
                                                 uncompressed_size, payload.size()));
        plain = payload;  // the payload is the plain chunk; no copy
    }
    // Runs for unencrypted chunks as well, where no tag has been checked, and reports a mismatch
    // with the same error as a failed tag.
    if (base::sha256(plain) != content_id) return fail(ce::ChunkAuthentication{chunk_index});
    return plain;
}

Result<void> open_chunk_in_place(base::Bytes& stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                                 const base::Digest& content_id, bool compressed, bool encrypted,
                                 const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad,
                                 base::Bytes& out) {
    // A declared size above the limit gets no buffer; open_chunk_span rejects it before it touches
    // out.
    if (compressed && uncompressed_size <= kMaxChunkSize) out.resize(std::size_t{uncompressed_size} + 1);
    auto opened = open_chunk_span(stored, chunk_index, uncompressed_size, content_id, compressed, encrypted, nonce, key,
                                  aad, out);
    if (!opened) {
        out.clear();
        return std::unexpected(opened.error());
    }
    if (compressed) {
        out.resize(opened->size());
    } else {
        // The plain bytes start at the front of stored, so cutting it to their length drops the
        // tag, and the swap hands them over without a copy. stored is left with out's former
        // buffer, so its contents must not be relied on after the call.
        stored.resize(opened->size());
        std::swap(out, stored);
    }
    return {};
}

Result<base::Bytes> open_chunk(base::ByteView stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                               const base::Digest& content_id, bool compressed, bool encrypted,
                               const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad) {
    // Opening decrypts in place, and the caller's bytes are read-only here, so it works on a copy.
    base::Bytes working(stored.begin(), stored.end());
    base::Bytes plain;
    if (auto opened = open_chunk_in_place(working, chunk_index, uncompressed_size, content_id, compressed, encrypted,
                                          nonce, key, aad, plain);
        !opened)
        return std::unexpected(opened.error());
    return plain;
}

// Looks only at what follows the last dot: "a.tar.gz" gives "gz", and a trailing dot gives no
// extension. A dot in a folder name does no harm, since "v1.gz/readme" gives "gz/readme", which
// matches no entry.
bool is_precompressed_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
    std::string_view extension = path.substr(dot + 1);
    return std::any_of(kPrecompressedExtensions.begin(), kPrecompressedExtensions.end(), [&](std::string_view known) {
        return known.size() == extension.size() &&
               std::equal(known.begin(), known.end(), extension.begin(), [](char k, char c) {
                   return k == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
               });
    });
}

std::string digest_to_hex(const base::Digest& digest) { return base::to_hex(digest); }

}  // namespace quorvel::format
