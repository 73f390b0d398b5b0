#include "quorvel/base/aead.hpp"

#include <sodium.h>

#include "quorvel/base/fatal.hpp"

namespace quorvel::base {

namespace {
void ensure_sodium() {
    // sodium_init is thread-safe and idempotent; a static runs it once.
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium failed to initialise");
}
}  // namespace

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
