/*
 * Makes random keys and wraps one key under another with XChaCha authenticated encryption.
 * Wrapping and unwrapping build the same associated data from the game, release and key version,
 * so a wrapped key opens only with the identifiers it was sealed for.
 */
#include "quorvel/format/dek.hpp"

#include <cstring>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/format/labels.hpp"

namespace quorvel::format {

base::Key32 generate_random_key() {
    base::Key32 key;
    base::fill_random(key.bytes());
    return key;
}

base::Bytes dek_wrap_aad(std::string_view game_id, std::string_view release_id, std::string_view key_version) {
    base::Bytes aad;
    // The prefix on each field keeps neighbours apart: "ab" with "c" and "a" with "bc" give
    // different bytes.
    aad.reserve(kWrapLabel.size() + 12 + game_id.size() + release_id.size() + key_version.size());
    base::append(aad, kWrapLabel);
    base::put_prefixed(aad, game_id);
    base::put_prefixed(aad, release_id);
    base::put_prefixed(aad, key_version);
    return aad;
}

Result<WrappedDek> wrap_dek(const base::Key32& kek, const base::Key32& dek, std::string_view game_id,
                            std::string_view release_id, std::string_view key_version) {
    auto nonce = base::random_array<24>();
    base::Bytes sealed;
    if (!base::xchacha_seal(kek, nonce, dek_wrap_aad(game_id, release_id, key_version), dek.bytes(), sealed))
        return fail(container_error::EncryptionError{"failed to wrap DEK"});
    return WrappedDek{std::string(key_version), base::to_hex(nonce), base::to_hex(sealed)};
}

Result<base::Key32> unwrap_dek(const base::Key32& kek, const WrappedDek& wrapped, std::string_view game_id,
                               std::string_view release_id) {
    // Bad hex, a failed open and a wrong length all return this one error, so callers cannot tell
    // them apart.
    auto failed = [] { return fail(container_error::DekUnwrap{}); };
    auto nonce = base::from_hex_fixed<24>(wrapped.nonce_hex);
    if (!nonce) return failed();
    auto sealed = base::from_hex(wrapped.ciphertext_hex);
    if (!sealed) return failed();
    base::Bytes plain;
    bool opened =
        base::xchacha_open(kek, *nonce, dek_wrap_aad(game_id, release_id, wrapped.key_version), *sealed, plain);
    // The length is tested before the fixed 32-byte copy below.
    if (!opened || plain.size() != 32) {
        base::secure_wipe(plain.data(), plain.size());
        return failed();
    }
    base::Key32 dek;
    std::memcpy(dek.data(), plain.data(), 32);
    // The heap copy of the key is wiped before its memory is released, as on the failure path.
    base::secure_wipe(plain.data(), plain.size());
    return dek;
}

}  // namespace quorvel::format
