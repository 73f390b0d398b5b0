#pragma once
// The JSON form of the two envelopes of a release manifest: the signed
// AuthenticationBlock (the published "manifest.json") and the unsigned
// WorkerEnvelope. Both readers take the install-or-update command's text as a
// whole document; the manifest inside is read by the manifest reader.

#include <string>
#include <string_view>

#include "quorvel/format/manifest_json.hpp"

namespace quorvel::format {

JsonResult<AuthenticationBlock> parse_authentication_block_json(std::string_view text);
JsonResult<WorkerEnvelope> parse_worker_envelope_json(std::string_view text);

// Writes the block's object where the writer stands: algorithm,
// signer_public_key_hex, signature_hex, then the manifest one level deeper.
void serialize_authentication_block_json(const AuthenticationBlock& block, json::Writer& writer);
// The whole "manifest.json" document, two-space indent, ending with the
// closing brace.
std::string authentication_block_to_pretty_json(const AuthenticationBlock& block);

}  // namespace quorvel::format
