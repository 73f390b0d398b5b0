#pragma once
// The release's data-encryption key (DEK) travels only wrapped: sealed with
// XChaCha20-Poly1305 under a key-encryption key (KEK) and bound to the game,
// the release and the KEK's version name.

#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

// 32 bytes from the operating system's secure random source.
base::Key32 generate_random_key();

base::Bytes dek_wrap_aad(std::string_view game_id, std::string_view release_id, std::string_view key_version);

// EncryptionError "failed to wrap DEK" if the cipher fails.
Result<WrappedDek> wrap_dek(const base::Key32& kek, const base::Key32& dek, std::string_view game_id,
                            std::string_view release_id, std::string_view key_version);

// DekUnwrap for every failure: a malformed record cannot be told from a wrong key.
Result<base::Key32> unwrap_dek(const base::Key32& kek, const WrappedDek& wrapped, std::string_view game_id,
                               std::string_view release_id);

}  // namespace quorvel::format
