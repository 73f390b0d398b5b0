/*
 * Signs and verifies Ed25519 messages through OpenSSL's EVP interface, and checks with big-number
 * arithmetic whether a public key stands for a point on the curve. A signing key holds its seed
 * beside a shared OpenSSL key, so copies use one key object, freed with the last of them. Failures
 * while making a key or signing go to fatal, whereas verification just answers false.
 */
#include "quorvel/base/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "quorvel/base/fatal.hpp"
#include "quorvel/base/random.hpp"

namespace quorvel::base {

struct Ed25519SigningKey::Pkey {
    EVP_PKEY* key = nullptr;
    ~Pkey() { EVP_PKEY_free(key); }
};

Ed25519SigningKey Ed25519SigningKey::from_seed(const Secret<32>& seed) {
    Ed25519SigningKey out;
    out.seed_ = seed;
    out.pkey_ = std::make_shared<Pkey>();
    out.pkey_->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (out.pkey_->key == nullptr) fatal("Ed25519 key setup failed");
    // On entry len is the room in the buffer, on return the length written, so it is checked again
    // afterwards.
    std::size_t len = out.public_key_.size();
    if (EVP_PKEY_get_raw_public_key(out.pkey_->key, out.public_key_.data(), &len) != 1 || len != 32)
        fatal("Ed25519 public key derivation failed");
    return out;
}

Ed25519SigningKey Ed25519SigningKey::generate() {
    Secret<32> seed;
    fill_random(seed.bytes());
    return from_seed(seed);
}

Ed25519SigningKey::Ed25519SigningKey(const Ed25519SigningKey&) = default;
Ed25519SigningKey& Ed25519SigningKey::operator=(const Ed25519SigningKey&) = default;
Ed25519SigningKey::Ed25519SigningKey(Ed25519SigningKey&&) noexcept = default;
Ed25519SigningKey& Ed25519SigningKey::operator=(Ed25519SigningKey&&) noexcept = default;
Ed25519SigningKey::~Ed25519SigningKey() = default;

// Needs the shared key in place: a moved-from object has given its pkey_ away and must not sign.
Ed25519Signature Ed25519SigningKey::sign(ByteView message) const {
    Ed25519Signature out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = out.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call. The chain stops at the first failing step, and the context is freed on either outcome.
    bool ok = ctx != nullptr &&
              EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, pkey_->key, nullptr) == 1 &&
              EVP_DigestSign(ctx, out.data(), &len, message.data(), message.size()) == 1 && len == out.size();
    EVP_MD_CTX_free(ctx);
    if (!ok) fatal("signature operation failed");
    return out;
}

namespace {

struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

struct Bn {
    BIGNUM* n = BN_new();
    ~Bn() { BN_free(n); }
    Bn() = default;
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
};

}  // namespace

bool ed25519_point_is_valid(const Ed25519PublicKey& key) {
    // x^2 = (y^2 - 1) / (d y^2 + 1) mod p must have a solution. The sign bit
    // only picks between x and -x; a y at or above p is taken modulo p.
    std::array<std::uint8_t, 32> be{};
    // The key holds y with its lowest byte first, but BN_bin2bn reads the highest first. So
    // key[31] lands in be[0], where its top bit, the sign of x, is masked off.
    for (std::size_t i = 0; i < 32; ++i) be[i] = key[31 - i];
    be[0] &= 0x7F;

    BnCtx ctx;
    Bn p, d, y, y2, u, v, vinv, t, e, one;
    if (ctx.ctx == nullptr) fatal("BN_CTX_new failed");
    // p = 2^255 - 19.
    BN_set_word(p.n, 1);
    BN_lshift(p.n, p.n, 255);
    BN_sub_word(p.n, 19);
    // d = -121665 / 121666 mod p
    Bn num, den;
    // p - 121665 is -121665 modulo p, which keeps the numerator from going negative.
    BN_set_word(num.n, 121665);
    BN_sub(num.n, p.n, num.n);
    BN_set_word(den.n, 121666);
    BN_mod_inverse(den.n, den.n, p.n, ctx.ctx);
    BN_mod_mul(d.n, num.n, den.n, p.n, ctx.ctx);

    BN_bin2bn(be.data(), 32, y.n);
    BN_nnmod(y.n, y.n, p.n, ctx.ctx);
    BN_one(one.n);
    BN_mod_sqr(y2.n, y.n, p.n, ctx.ctx);
    BN_mod_sub(u.n, y2.n, one.n, p.n, ctx.ctx);
    BN_mod_mul(v.n, d.n, y2.n, p.n, ctx.ctx);
    BN_mod_add(v.n, v.n, one.n, p.n, ctx.ctx);
    // Happens for y = 1 and y = p - 1. It must be settled before the power below, which would turn
    // 0 into 0 rather than 1 and refuse the point.
    if (BN_is_zero(u.n)) return true;  // x = 0
    if (BN_mod_inverse(vinv.n, v.n, p.n, ctx.ctx) == nullptr) return false;
    BN_mod_mul(t.n, u.n, vinv.n, p.n, ctx.ctx);
    // Euler's criterion: t is a square when t^((p-1)/2) = 1.
    BN_copy(e.n, p.n);
    BN_sub_word(e.n, 1);
    BN_rshift1(e.n, e.n);
    BN_mod_exp(t.n, t.n, e.n, p.n, ctx.ctx);
    return BN_is_one(t.n);
}

bool ed25519_verify(const Ed25519PublicKey& key, ByteView message, const Ed25519Signature& signature) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A wrong signature and a failed OpenSSL call both end as false, so callers cannot tell them
    // apart.
    bool ok = ctx != nullptr && EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, pkey, nullptr) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace quorvel::base
