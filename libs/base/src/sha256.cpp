#include "quorvel/base/sha256.hpp"

#include <openssl/evp.h>

#include "quorvel/base/fatal.hpp"

namespace quorvel::base {

namespace {

// Fetched once: an implicit fetch on every init costs a lock and a lookup.
const EVP_MD* sha256_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) fatal("SHA-256 is not available from OpenSSL");
    return md;
}

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    void init() {
        if (ctx == nullptr || EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) fatal("SHA-256 init failed");
    }
};

}  // namespace

struct Sha256::State : DigestContext {};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->init(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) fatal("SHA-256 update failed");
}

Digest Sha256::finish() {
    Digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) fatal("SHA-256 final failed");
    state_->init();
    return out;
}

Digest sha256(ByteView bytes) {
    // A context per thread, kept from one digest to the next. A context made
    // and freed for each digest takes and drops a reference to the shared
    // algorithm, and from many threads at once those counters cost ten times
    // the digest of a small chunk (on 8 threads, 1.6 µs against 0.19 µs for
    // 100 bytes).
    thread_local DigestContext state;
    state.init();
    Digest out{};
    unsigned int len = 0;
    if (EVP_DigestUpdate(state.ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(state.ctx, out.data(), &len) != 1 || len != out.size())
        fatal("SHA-256 failed");
    return out;
}

}  // namespace quorvel::base
