#pragma once
// The metadata section: a container's public description (ContainerMetadata)
// as one canonical CBOR item, and the two guards that keep personal data out
// of it: validate_metadata on writing and reading, scan_pii_keys on reading.

#include <array>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/cbor/value.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

// Words that no metadata key may be (scan_pii_keys) and no extra key may
// contain (validate_metadata), compared with an ASCII-lower-cased copy.
inline constexpr std::array<std::string_view, 9> kPersonalDataWords = {"email",      "subscriber_email", "user_email",
                                                                       "patreon_id", "patreon_user_id",  "account_id",
                                                                       "user_id",    "ip_address",       "full_name"};

// validate_metadata, then the record as canonical CBOR: one map with the
// field names as keys, absent wrapped_dek and python_version and an empty
// extra left out.
Result<base::Bytes> encode_metadata(const ContainerMetadata& metadata);

// Reads the first CBOR item of bytes (anything after it is ignored): first
// generically, with the personal-data scan of its keys, then as the record,
// which must pass validate_metadata. Any entry order and any well-formed
// encoding of the values is accepted.
Result<ContainerMetadata> decode_metadata(base::ByteView bytes);

// The rules every record meets; the first that fails decides
// (MalformedMetadata or ProhibitedPersonalData).
Result<void> validate_metadata(const ContainerMetadata& metadata);

// The value with the entries of every map, at any depth through maps and
// arrays, stably sorted by the bytes of their encoded keys. Repeated keys are
// all kept; the content of a tag is left as it is.
cbor::Value canonicalize_cbor(cbor::Value value);

// One map entry with its key's encoding, the sort key of canonical order.
struct EncodedKeyEntry {
    base::Bytes encoded_key;
    cbor::Value key;
    cbor::Value value;
};

// Canonicalizes each key and value of the entries and encodes each key once.
std::vector<EncodedKeyEntry> encode_cbor_key(cbor::Map entries);

// ProhibitedPersonalData naming the first text key, depth first in stored
// order through map values, that is one of the personal-data words.
Result<void> scan_pii_keys(const cbor::Value& value);

// Whether the text looks like an e-mail address: a first '@' that is not the
// text's first character, no ' ' before it, and after it at least one '.'
// and no ' '.
bool is_email_like(std::string_view text);

}  // namespace quorvel::format
