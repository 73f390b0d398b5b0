#pragma once
// The generic reading: one well-formed CBOR item of any kind from the start
// of the input, as a Value tree. Bytes after the item are not looked at.

#include "quorvel/base/bytes.hpp"
#include "quorvel/cbor/error.hpp"
#include "quorvel/cbor/reader.hpp"
#include "quorvel/cbor/value.hpp"

namespace quorvel::cbor {

// Accepts every well-formed item (floats of each width, tags, indefinite
// lengths, keys of any kind). Fails at the end of input, on a malformed
// encoding, on a break where an item must stand, on a simple value other than
// false, true, null and undefined, and beyond max_depth nested maps, arrays
// and tags. Undefined reads as Undefined, not as null.
Result<Value> decode(base::ByteView input, std::size_t max_depth = kDefaultMaxDepth);

// The same, continuing from where reader stands.
Result<Value> read_value(Reader& reader);

}  // namespace quorvel::cbor
