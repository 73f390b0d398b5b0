#pragma once
// The CBOR writer: preferred serialization of RFC 8949 (every integer and
// length in its shortest form, definite lengths throughout). Each function
// appends one item, or the header of one, to out. The writer puts map
// entries in the order it is given them; canonical order is the caller's.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The writers of heads, integers, texts and booleans append to any vector
// of bytes: base::Bytes, or a std::pmr::vector<std::uint8_t> made in a run's
// memory.
template <typename Out>
concept ByteOutput = requires(Out& out, std::uint8_t byte, std::size_t n) {
    out.push_back(byte);
    out.resize(n);
    { out.data() } -> std::same_as<std::uint8_t*>;
    { out.size() } -> std::same_as<std::size_t>;
};

// The initial byte and argument of an item, the argument in the initial byte
// up to 23, else in the fewest of 1, 2, 4 or 8 following big-endian bytes.
template <ByteOutput Out>
void write_head(Out& out, Major major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    }
    std::uint8_t info = 27;
    std::size_t width = 8;
    if (argument <= 0xFF) {
        info = 24;
        width = 1;
    } else if (argument <= 0xFFFF) {
        info = 25;
        width = 2;
    } else if (argument <= 0xFFFFFFFF) {
        info = 26;
        width = 4;
    }
    out.push_back(initial | info);
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

template <ByteOutput Out>
void write_unsigned(Out& out, std::uint64_t value) {
    write_head(out, Major::unsigned_integer, value);
}

template <ByteOutput Out>
void write_text(Out& out, std::string_view text) {
    write_head(out, Major::text, text.size());
    if (text.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::memcpy(out.data() + at, text.data(), text.size());
}

template <ByteOutput Out>
void write_array_header(Out& out, std::uint64_t count) {
    write_head(out, Major::array, count);
}

template <ByteOutput Out>
void write_map_header(Out& out, std::uint64_t count) {
    write_head(out, Major::map, count);
}

template <ByteOutput Out>
void write_bool(Out& out, bool value) {
    out.push_back(value ? 0xF5 : 0xF4);
}

void write_bytes(base::Bytes& out, base::ByteView bytes);
// The shortest of half, single and double precision that holds the value
// exactly; every NaN as the half-precision quiet NaN.
void write_float(base::Bytes& out, double value);

// One whole item tree.
void write_value(base::Bytes& out, const Value& value);
base::Bytes encode(const Value& value);

}  // namespace quorvel::cbor
