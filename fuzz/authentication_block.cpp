// decode_authentication_block on arbitrary bytes; an accepted block must
// encode, read back equal, and encode again to the same bytes.

#include <cstdint>
#include <cstdlib>

#include "quorvel/format/authentication_cbor.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto block = format::decode_authentication_block(base::ByteView(data, size));
    if (!block) return 0;
    auto encoded = format::encode_authentication_block(*block);
    if (!encoded) std::abort();
    auto again = format::decode_authentication_block(*encoded);
    if (!again || *again != *block) std::abort();
    if (format::encode_authentication_block(*again).value() != *encoded) std::abort();
    return 0;
}
