// The generic CBOR reading on arbitrary bytes: whatever it accepts, the
// writer writes and the reader reads back to an equal value, and the reader's
// skip accepts and fails exactly where the decoding does.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "quorvel/cbor/decode.hpp"
#include "quorvel/cbor/encode.hpp"

using namespace quorvel;

namespace {

bool has_nan(const cbor::Value& value) {
    if (const auto* d = value.get<double>()) return std::isnan(*d);
    if (const auto* t = value.get<cbor::Tagged>()) return has_nan(*t->content);
    if (const auto* a = value.get<cbor::Array>())
        for (const auto& e : *a)
            if (has_nan(e)) return true;
    if (const auto* m = value.get<cbor::Map>())
        for (const auto& e : *m)
            if (has_nan(e.key) || has_nan(e.value)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    base::ByteView bytes(data, size);
    auto value = cbor::decode(bytes);

    cbor::Reader reader(bytes);
    auto skipped = reader.skip_item();
    if (skipped.has_value() != value.has_value()) std::abort();
    if (!value) {
        if (skipped.error().message() != value.error().message()) std::abort();
        return 0;
    }
    auto encoded = cbor::encode(*value);
    auto again = cbor::decode(encoded);
    if (!again) std::abort();
    if (!has_nan(*value) && *again != *value) std::abort();
    return 0;
}
