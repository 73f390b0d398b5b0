#pragma once
// XChaCha20-Poly1305 (libsodium's IETF construction): 32-byte key, 24-byte
// nonce, associated data; the sealed form is the ciphertext followed by the
// 16-byte tag.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"

namespace quorvel::base {

using AeadNonce = std::array<std::uint8_t, 24>;
inline constexpr std::size_t kAeadTagSize = 16;

// Appends the sealed form of plain to out. Returns false if the cipher fails.
bool xchacha_seal(const Key32& key, const AeadNonce& nonce, ByteView aad, ByteView plain, Bytes& out);

// Replaces out with the opened plain bytes. Returns false when authentication
// fails (tampered bytes, another key, nonce or associated data, or input
// shorter than the tag).
bool xchacha_open(const Key32& key, const AeadNonce& nonce, ByteView aad, ByteView sealed, Bytes& out);

// In-place forms for the chunk pipelines, which own their buffers: seal
// encrypts buffer and appends the tag; open checks and decrypts buffer and
// drops the tag (false on failure, buffer then cleared).
bool xchacha_seal_in_place(const Key32& key, const AeadNonce& nonce, ByteView aad, Bytes& buffer);
bool xchacha_open_in_place(const Key32& key, const AeadNonce& nonce, ByteView aad, Bytes& buffer);

// The same construction on caller-owned memory, with the tag kept apart:
// seal encrypts data where it lies and writes its tag; open checks the tag
// and decrypts data where it lies (false on failure, data then zeroed). The
// bytes are exactly those of the forms above: HChaCha20 of the key and the
// nonce's first 16 bytes gives a subkey, under which ChaCha20-Poly1305 (RFC
// 8439) runs with four zero bytes and the nonce's last 8 bytes; OpenSSL runs
// that part about a third faster than libsodium here, which is why the chunk
// pipelines use these.
bool xchacha_seal_detached(const Key32& key, const AeadNonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                           std::span<std::uint8_t, kAeadTagSize> tag);
bool xchacha_open_detached(const Key32& key, const AeadNonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                           std::span<const std::uint8_t, kAeadTagSize> tag);

}  // namespace quorvel::base
