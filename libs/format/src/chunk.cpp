#include "quorvel/format/chunk.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>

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

// Decodes a zstd stream (one or more frames) into out, producing at most
// limit bytes; stops when the input is used up or the limit is reached.
Result<void> zstd_decode_bounded(base::ByteView input, std::size_t limit, base::Bytes& out) {
    thread_local DecompressContext dctx;
    if (dctx.ctx == nullptr) return compression_error("failed to create zstd decompression context");
    ZSTD_DCtx_reset(dctx.ctx, ZSTD_reset_session_only);
    out.resize(limit);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    std::size_t pending = 0;
    while (in.pos < in.size && output.pos < output.size) {
        pending = ZSTD_decompressStream(dctx.ctx, &output, &in);
        if (ZSTD_isError(pending)) return compression_error(ZSTD_getErrorName(pending));
    }
    // Flush what the context still holds, within the limit.
    while (pending != 0 && output.pos < output.size) {
        std::size_t before = output.pos;
        pending = ZSTD_decompressStream(dctx.ctx, &output, &in);
        if (ZSTD_isError(pending)) return compression_error(ZSTD_getErrorName(pending));
        if (output.pos == before) break;
    }
    if (pending != 0 && output.pos < output.size) return compression_error("incomplete frame");
    out.resize(output.pos);
    return {};
}

constexpr std::array<std::string_view, 24> kPrecompressedExtensions = {
    "gz",  "xz",  "7z",  "jpg", "png", "gif", "ogg",  "mp3",  "aac",  "m4a",  "mp4",  "mkv",
    "avi", "mov", "ogv", "zip", "zst", "bz2", "jpeg", "webp", "avif", "opus", "flac", "webm"};

}  // namespace

Result<void> seal_chunk_into(base::ByteView plain, bool compress, std::int32_t level, const base::Key32* key,
                             base::ByteView aad, SealedChunk& out) {
    out.stored.clear();
    out.compressed = false;
    out.encrypted = false;
    out.nonce = {};
    if (plain.size() > kMaxChunkSize)
        return compression_error(fmt::format("chunk size {} exceeds limit {}", plain.size(), kMaxChunkSize));

    // The frame goes to a per-thread scratch buffer that keeps its pages.
    thread_local base::Bytes frame;
    base::ByteView payload = plain;
    if (compress && !plain.empty()) {
        thread_local CompressContext cctx;
        if (cctx.ctx == nullptr) return compression_error("failed to create zstd compression context");
        frame.resize(ZSTD_compressBound(plain.size()));
        std::size_t written =
            ZSTD_compressCCtx(cctx.ctx, frame.data(), frame.size(), plain.data(), plain.size(), level);
        if (ZSTD_isError(written)) return compression_error(ZSTD_getErrorName(written));
        if (written < plain.size()) {
            payload = base::ByteView(frame).first(written);
            out.compressed = true;
        }
    }

    if (key == nullptr) {
        base::append(out.stored, payload);
        return {};
    }

    base::fill_random(out.nonce);
    if (base::all_zero(out.nonce)) {
        out.compressed = false;
        return fail(ce::EncryptionError{"refusing to encrypt chunk with all-zero nonce"});
    }
    if (!base::xchacha_seal(*key, out.nonce, aad, payload, out.stored)) {
        out.compressed = false;
        out.nonce = {};
        return fail(ce::EncryptionError{"XChaCha20-Poly1305 encryption failed"});
    }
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

Result<void> open_chunk_into(base::ByteView stored, std::uint32_t chunk_index, std::uint32_t uncompressed_size,
                             const base::Digest& content_id, bool compressed, bool encrypted,
                             const base::AeadNonce& nonce, const base::Key32* key, base::ByteView aad,
                             base::Bytes& out) {
    out.clear();
    if (uncompressed_size > kMaxChunkSize)
        return compression_error(
            fmt::format("declared uncompressed size {} exceeds MAX_CHUNK_SIZE", uncompressed_size));

    // An encrypted, compressed chunk is decrypted into per-thread scratch and
    // decoded from there; otherwise the bytes go straight to out.
    thread_local base::Bytes decrypted;
    base::ByteView payload = stored;
    if (encrypted) {
        if (key == nullptr) return fail(ce::MissingKey{});
        base::Bytes& target = compressed ? decrypted : out;
        if (!base::xchacha_open(*key, nonce, aad, stored, target)) return fail(ce::ChunkAuthentication{chunk_index});
        payload = target;
    }

    if (compressed) {
        auto decoded = zstd_decode_bounded(payload, std::size_t{uncompressed_size} + 1, out);
        if (!decoded) {
            out.clear();
            return decoded;
        }
        if (out.size() != uncompressed_size) {
            auto got = out.size();
            out.clear();
            return compression_error(fmt::format("decompressed chunk {} length mismatch: expected {}, got {}",
                                                 chunk_index, uncompressed_size, got));
        }
    } else {
        if (payload.size() != uncompressed_size) {
            auto got = payload.size();
            out.clear();
            return compression_error(
                fmt::format("chunk {} size mismatch: expected {}, got {}", chunk_index, uncompressed_size, got));
        }
        if (!encrypted) base::append(out, payload);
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
    base::Bytes plain;
    if (auto opened = open_chunk_into(stored, chunk_index, uncompressed_size, content_id, compressed, encrypted, nonce,
                                      key, aad, plain);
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
