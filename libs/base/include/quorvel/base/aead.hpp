#pragma once
// XChaCha20-Poly1305 (libsodium's IETF construction): 32-byte key, 24-byte
// nonce, associated data; the sealed form is the ciphertext followed by the
// 16-byte tag.

#include <array>
#include <cstdint>
#include <optional>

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

}  // namespace quorvel::base
