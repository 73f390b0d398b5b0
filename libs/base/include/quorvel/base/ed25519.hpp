#pragma once
// Ed25519 (RFC 8032) through OpenSSL: deterministic signing from a 32-byte
// seed, and the plain verification of RFC 8032 (s below the group order, the
// encoding of [s]B - [k]A equal to R, no cofactor).

#include <array>
#include <cstdint>
#include <memory>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"

namespace quorvel::base {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

class Ed25519SigningKey {
public:
    static Ed25519SigningKey from_seed(const Secret<32>& seed);
    static Ed25519SigningKey generate();

    Ed25519SigningKey(const Ed25519SigningKey&);
    Ed25519SigningKey& operator=(const Ed25519SigningKey&);
    Ed25519SigningKey(Ed25519SigningKey&&) noexcept;
    Ed25519SigningKey& operator=(Ed25519SigningKey&&) noexcept;
    ~Ed25519SigningKey();

    const Secret<32>& seed() const { return seed_; }
    const Ed25519PublicKey& public_key() const { return public_key_; }
    Ed25519Signature sign(ByteView message) const;

private:
    Ed25519SigningKey() = default;
    Secret<32> seed_;
    Ed25519PublicKey public_key_{};
    struct Pkey;
    std::shared_ptr<Pkey> pkey_;  // OpenSSL cleanses the private key when freed
};

// True when the 32 bytes decompress to a point of the curve: the y coordinate
// (taken modulo p, the sign bit aside) has a matching x.
bool ed25519_point_is_valid(const Ed25519PublicKey& key);

bool ed25519_verify(const Ed25519PublicKey& key, ByteView message, const Ed25519Signature& signature);

}  // namespace quorvel::base
