#include "quorvel/base/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "quorvel/base/fatal.hpp"

namespace quorvel::base {

namespace {
void ensure_sodium() {
    // sodium_init is thread-safe and idempotent; a static runs it once.
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium failed to initialise");
}

// Fetched once: an implicit fetch on every init costs a lock and a lookup.
const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (cipher == nullptr) fatal("ChaCha20-Poly1305 is not available from OpenSSL");
    return cipher;
}

// One cipher context per thread, kept from one use to the next: a context
// reset after each use makes its cipher anew at the next, taking and dropping
// a reference to the shared algorithm, and from many threads at once that
// triples the cost of sealing a small chunk (on 8 threads, 3.1 µs against
// 1.2 µs for 100 bytes). After each use the key schedule it held is
// overwritten with a key of zeros instead.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool has_cipher = false;
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }

    bool init(const std::uint8_t* key, const std::uint8_t* iv, bool encrypt) {
        const EVP_CIPHER* cipher = has_cipher ? nullptr : chacha20_poly1305();
        has_cipher = EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1;
        return has_cipher;
    }
    void wipe() {
        static constexpr std::uint8_t kZeros[32] = {};
        if (has_cipher && !init(kZeros, kZeros, true)) EVP_CIPHER_CTX_reset(ctx);
    }
};

bool xchacha_detached(bool encrypt, const Key32& key, const AeadNonce& nonce, ByteView aad,
                      std::span<std::uint8_t> data, std::uint8_t* tag) {
    ensure_sodium();
    thread_local CipherContext context;
    EVP_CIPHER_CTX* ctx = context.ctx;
    if (ctx == nullptr) fatal("OpenSSL cipher context could not be made");

    std::uint8_t subkey[32];
    crypto_core_hchacha20(subkey, nonce.data(), key.data(), nullptr);
    std::uint8_t iv[12] = {};
    std::memcpy(iv + 4, nonce.data() + 16, 8);
    bool ok = context.init(subkey, iv, encrypt);
    sodium_memzero(subkey, sizeof subkey);

    // OpenSSL counts lengths in int: the input goes in pieces below 1 GiB.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    int out_len = 0;
    for (std::size_t at = 0; ok && at < aad.size(); at += kPiece)
        ok = EVP_CipherUpdate(ctx, nullptr, &out_len, aad.data() + at,
                              static_cast<int>(std::min(kPiece, aad.size() - at))) == 1;
    for (std::size_t at = 0; ok && at < data.size(); at += kPiece)
        ok = EVP_CipherUpdate(ctx, data.data() + at, &out_len, data.data() + at,
                              static_cast<int>(std::min(kPiece, data.size() - at))) == 1;
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) == 1;
    std::uint8_t none[16];
    if (ok) ok = EVP_CipherFinal_ex(ctx, none, &out_len) == 1;
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, tag) == 1;
    context.wipe();
    // Bytes that failed authentication are never handed on.
    if (!ok && !encrypt && !data.empty()) std::memset(data.data(), 0, data.size());
    return ok;
}
}  // namespace

bool xchacha_seal_detached(const Key32& key, const AeadNonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                           std::span<std::uint8_t, kAeadTagSize> tag) {
    return xchacha_detached(true, key, nonce, aad, data, tag.data());
}

bool xchacha_open_detached(const Key32& key, const AeadNonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                           std::span<const std::uint8_t, kAeadTagSize> tag) {
    std::uint8_t copy[kAeadTagSize];
    std::memcpy(copy, tag.data(), kAeadTagSize);
    return xchacha_detached(false, key, nonce, aad, data, copy);
}

bool xchacha_seal(const Key32& key, const AeadNonce& nonce, ByteView aad, ByteView plain, Bytes& out) {
    ensure_sodium();
    std::size_t start = out.size();
    out.resize(start + plain.size() + kAeadTagSize);
    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + start, &written, plain.data(), plain.size(),
                                                        aad.data(), aad.size(), nullptr, nonce.data(), key.data());
    if (rc != 0) {
        out.resize(start);
        return false;
    }
    out.resize(start + written);
    return true;
}

bool xchacha_open(const Key32& key, const AeadNonce& nonce, ByteView aad, ByteView sealed, Bytes& out) {
    ensure_sodium();
    out.clear();
    if (sealed.size() < kAeadTagSize) return false;
    out.resize(sealed.size() - kAeadTagSize);
    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                        aad.data(), aad.size(), nonce.data(), key.data());
    if (rc != 0) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool xchacha_seal_in_place(const Key32& key, const AeadNonce& nonce, ByteView aad, Bytes& buffer) {
    ensure_sodium();
    const std::size_t plain_size = buffer.size();
    buffer.resize(plain_size + kAeadTagSize);
    unsigned long long written = 0;
    // libsodium allows the message and the ciphertext to be the same buffer.
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(buffer.data(), &written, buffer.data(), plain_size, aad.data(),
                                                        aad.size(), nullptr, nonce.data(), key.data());
    if (rc != 0) {
        buffer.resize(plain_size);
        return false;
    }
    return true;
}

bool xchacha_open_in_place(const Key32& key, const AeadNonce& nonce, ByteView aad, Bytes& buffer) {
    ensure_sodium();
    if (buffer.size() < kAeadTagSize) {
        buffer.clear();
        return false;
    }
    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(buffer.data(), &written, nullptr, buffer.data(), buffer.size(),
                                                        aad.data(), aad.size(), nonce.data(), key.data());
    if (rc != 0) {
        buffer.clear();
        return false;
    }
    buffer.resize(written);
    return true;
}

}  // namespace quorvel::base
