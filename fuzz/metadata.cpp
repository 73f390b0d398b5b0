// decode_metadata on arbitrary bytes. Besides not crashing, checks that the
// one-pass personal-data scan agrees with the generic reading followed by
// scan_pii_keys, and that every accepted record encodes and reads back.

#include <cstdint>
#include <cstdlib>

#include "quorvel/cbor/decode.hpp"
#include "quorvel/format/metadata.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    base::ByteView bytes(data, size);
    auto decoded = format::decode_metadata(bytes);

    auto generic = cbor::decode(bytes);
    if (!generic) {
        if (decoded || decoded.error().message() != "Malformed metadata CBOR: " + generic.error().message())
            std::abort();
        return 0;
    }
    if (auto scanned = format::scan_pii_keys(*generic); !scanned) {
        if (decoded || decoded.error().message() != scanned.error().message()) std::abort();
        return 0;
    }
    if (!decoded) return 0;

    auto encoded = format::encode_metadata(*decoded);
    if (!encoded) std::abort();
    auto again = format::decode_metadata(*encoded);
    if (!again || *again != *decoded) std::abort();
    return 0;
}
