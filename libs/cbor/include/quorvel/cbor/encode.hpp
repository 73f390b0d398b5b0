#pragma once
// The CBOR writer: preferred serialization of RFC 8949 (every integer and
// length in its shortest form, definite lengths throughout). Each function
// appends one item, or the header of one, to out. The writer puts map
// entries in the order it is given them; canonical order is the caller's.

#include <cstdint>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/cbor/value.hpp"

namespace quorvel::cbor {

enum class Major : std::uint8_t {
    unsigned_integer = 0,
    negative_integer = 1,
    bytes = 2,
    text = 3,
    array = 4,
    map = 5,
    tag = 6,
    simple = 7,
};

// The initial byte and argument of an item, the argument in the initial byte
// up to 23, else in the fewest of 1, 2, 4 or 8 following big-endian bytes.
void write_head(base::Bytes& out, Major major, std::uint64_t argument);

inline void write_unsigned(base::Bytes& out, std::uint64_t value) { write_head(out, Major::unsigned_integer, value); }
void write_text(base::Bytes& out, std::string_view text);
void write_bytes(base::Bytes& out, base::ByteView bytes);
inline void write_array_header(base::Bytes& out, std::uint64_t count) { write_head(out, Major::array, count); }
inline void write_map_header(base::Bytes& out, std::uint64_t count) { write_head(out, Major::map, count); }
inline void write_bool(base::Bytes& out, bool value) { out.push_back(value ? 0xF5 : 0xF4); }
// The shortest of half, single and double precision that holds the value
// exactly; every NaN as the half-precision quiet NaN.
void write_float(base::Bytes& out, double value);

// One whole item tree.
void write_value(base::Bytes& out, const Value& value);
base::Bytes encode(const Value& value);

}  // namespace quorvel::cbor
