#include "quorvel/format/chunk.hpp"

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
// limit bytes: output that would go beyond the limit stops the decoding with
// exactly limit bytes counted as produced, so the caller's length check
// reports it. The buffer is reserved once, at the limit.
Result<void> zstd_decode_bounded(base::ByteView input, std::size_t limit, base::Bytes& out) {
    if (input.empty()) {
        out.clear();
        return {};
    }
    thread_local DecompressContext dctx;
    if (dctx.ctx == nullptr) return compression_error("failed to create zstd decompression context");
    out.resize(limit);
    std::size_t produced = ZSTD_decompressDCtx(dctx.ctx, out.data(), limit, input.data(), input.size());
    if (ZSTD_isError(produced)) {
        if (ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall) return {};  // limit bytes and more
        out.clear();
        return compression_error(ZSTD_getErrorName(produced));
    }
    out.resize(produced);
    return {};
}

constexpr std::array<std::string_view, 24> kPrecompressedExtensions = {
    "gz",  "xz",  "7z",  "jpg", "png", "gif", "ogg",  "mp3",  "aac",  "m4a",  "mp4",  "mkv",
    "avi", "mov", "ogv", "zip", "zst", "bz2", "jpeg", "webp", "avif", "opus", "flac", "webm"};

}  // namespace

Result<void> seal_chunk_into(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                             base::ByteView aad, SealedChunk& out) {
    out.compressed = false;
    out.encrypted = false;
    out.nonce = {};
    if (plain.size() > kMaxChunkSize) {
        out.stored.clear();
        return compression_error(fmt::format("chunk size {} exceeds limit {}", plain.size(), kMaxChunkSize));
    }

    // The frame is written straight into the stored buffer (resized, never
    // cleared first, so that a reused buffer is not zero-filled again) and,
    // with a key, encrypted where it lies.
    if (compress && !plain.empty()) {
        thread_local CompressContext cctx;
        if (cctx.ctx == nullptr) return compression_error("failed to create zstd compression context");
        const std::size_t bound = ZSTD_compressBound(plain.size());
        out.stored.resize(bound + base::kAeadTagSize);
        std::size_t written = ZSTD_compressCCtx(cctx.ctx, out.stored.data(), bound, plain.data(), plain.size(), level);
        if (ZSTD_isError(written)) {
            out.stored.clear();
            return compression_error(ZSTD_getErrorName(written));
        }
        if (written < plain.size()) {
            out.stored.resize(written);
            out.compressed = true;
        }
    }
    if (!out.compressed) {
        out.stored.resize(plain.size());
        if (!plain.empty()) std::memcpy(out.stored.data(), plain.data(), plain.size());
    }
    if (key == nullptr) return {};

    base::fill_random(out.nonce);
    auto refuse = [&](const char* detail) {
        out.stored.clear();
        out.compressed = false;
        out.nonce = {};
        return fail(ce::EncryptionError{detail});
    };
    if (base::all_zero(out.nonce)) return refuse("refusing to encrypt chunk with all-zero nonce");
    if (!base::xchacha_seal_in_place(*key, out.nonce, aad, out.stored))
        return refuse("XChaCha20-Poly1305 encryption failed");
    out.encrypted = true;
    return {};
}

Result<SealedChunk> seal_chunk(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                               base::ByteView aad) {
    SealedChunk sealed;
    if (auto done = seal_chunk_into(plain, compress, level, key, aad, sealed); !done)
        return std::unexpected(done.error());
    return sealed;
}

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

Result<void> open_chunk_in_place(base::Bytes& stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                                 const base::Digest& content_id, bool compressed, bool encrypted,
                                 const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad,
                                 base::Bytes& out) {
    if (uncompressed_size > kMaxChunkSize) {
        out.clear();
        return compression_error(
            fmt::format("declared uncompressed size {} exceeds MAX_CHUNK_SIZE", uncompressed_size));
    }
    if (encrypted) {
        if (key == nullptr) {
            out.clear();
            return fail(ce::MissingKey{});
        }
        if (!base::xchacha_open_in_place(*key, nonce, aad, stored)) {
            out.clear();
            return fail(ce::ChunkAuthentication{chunk_index});
        }
    }

    if (compressed) {
        auto decoded = zstd_decode_bounded(stored, std::size_t{uncompressed_size} + 1, out);
        if (!decoded) return decoded;
        if (out.size() != uncompressed_size) {
            auto got = out.size();
            out.clear();
            return compression_error(fmt::format("decompressed chunk {} length mismatch: expected {}, got {}",
                                                 chunk_index, uncompressed_size, got));
        }
    } else {
        if (stored.size() != uncompressed_size) {
            out.clear();
            return compression_error(fmt::format("chunk {} size mismatch: expected {}, got {}", chunk_index,
                                                 uncompressed_size, stored.size()));
        }
        std::swap(out, stored);  // the payload is the plain chunk; no copy
    }

    if (base::sha256(out) != content_id) {
        out.clear();
        return fail(ce::ChunkAuthentication{chunk_index});
    }
    return {};
}

Result<base::Bytes> open_chunk(base::ByteView stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                               const base::Digest& content_id, bool compressed, bool encrypted,
                               const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad) {
    base::Bytes working(stored.begin(), stored.end());
    base::Bytes plain;
    if (auto opened = open_chunk_in_place(working, chunk_index, uncompressed_size, content_id, compressed, encrypted,
                                          nonce, key, aad, plain);
        !opened)
        return std::unexpected(opened.error());
    return plain;
}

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
