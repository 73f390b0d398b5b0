/*
 * Appends a Value tree to a byte buffer as CBOR. write_value visits the item with WriteItem, which
 * writes a head and then the content, and calls write_value again for what tags, arrays and maps
 * enclose. Array and map counts are taken from the containers, so those lengths are definite, and
 * map entries go out in stored order, unsorted. Floats take the shortest of three widths that
 * keeps the value exact.
 */
#include "quorvel/cbor/encode.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel::cbor {

namespace {

// Most significant byte first: 0x3E00 with width 2 gives 3E 00. The test comes before the
// decrement, so index 0 is still written and the unsigned counter ends the loop without wrapping
// into it.
void put_be(base::Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The single-precision form of value when it converts exactly.
bool to_single(double value, float& single) {
    // Outside float's range the conversion itself would be undefined.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    // Infinity gets past the range check and converts to itself. A NaN gets here too, but compares
    // unequal below and so yields false.
    single = static_cast<float>(value);
    return static_cast<double>(single) == value;
}

// The half-precision bits of value when it converts exactly.
bool to_half(double value, std::uint16_t& half) {
    float single = 0;
    if (!to_single(value, single)) return false;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(single);
    std::uint32_t sign = (bits >> 16) & 0x8000;
    // Taking off the single's bias of 127 leaves 128 for infinity and -127 for zero and the
    // single's own subnormals, which are too small for a half and reach the last return.
    std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 128) {  // infinity (NaN is handled by the caller)
        half = static_cast<std::uint16_t>(sign | 0x7C00);
        return mantissa == 0;
    }
    // Compared as a value so that both zeros match; the sign bit is kept, so -0.0 becomes 0x8000.
    if (single == 0.0f) {
        half = static_cast<std::uint16_t>(sign);
        return true;
    }
    if (exponent >= -14 && exponent <= 15) {  // normal half
        // A half has 10 fraction bits against 23, so the 13 dropped ones must be zero. For 1.5 the
        // exponent is 0 and the mantissa 0x400000, which gives 15 << 10 | 0x200 = 0x3E00.
        if ((mantissa & 0x1FFF) != 0) return false;
        half = static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(exponent + 15) << 10 | mantissa >> 13);
        return true;
    }
    if (exponent >= -24 && exponent < -14) {  // subnormal half: (1.m) * 2^exponent = k * 2^-24
        std::uint32_t full = mantissa | 0x800000;
        // The leading 1 is made explicit because a subnormal half has none implied. The shift runs
        // from 14 at exponent -15 to 23 at -24, so 2^-24 gives 0x800000 >> 23 = 1, the smallest
        // half.
        int shift = 13 + (-14 - exponent);
        if ((full & ((1u << shift) - 1)) != 0) return false;
        half = static_cast<std::uint16_t>(sign | full >> shift);
        return true;
    }
    return false;
}

struct WriteItem {
    base::Bytes& out;
    void operator()(std::uint64_t value) const { write_unsigned(out, value); }
    void operator()(const Negative& value) const { write_head(out, Major::negative_integer, value.argument); }
    void operator()(const base::Bytes& value) const { write_bytes(out, value); }
    void operator()(const std::string& value) const { write_text(out, value); }
    void operator()(double value) const { write_float(out, value); }
    void operator()(bool value) const { write_bool(out, value); }
    void operator()(const Null&) const { out.push_back(0xF6); }
    void operator()(const Undefined&) const { out.push_back(0xF7); }
    void operator()(const Tagged& value) const {
        // The content is dereferenced without a test: a tree whose tagged content was moved out
        // must not be encoded.
        write_head(out, Major::tag, value.tag);
        write_value(out, *value.content);
    }
    void operator()(const Array& value) const {
        write_array_header(out, value.size());
        for (const auto& element : value) write_value(out, element);
    }
    void operator()(const Map& value) const {
        write_map_header(out, value.size());
        for (const auto& entry : value) {
            write_value(out, entry.key);
            write_value(out, entry.value);
        }
    }
};

}  // namespace

void write_bytes(base::Bytes& out, base::ByteView bytes) {
    write_head(out, Major::bytes, bytes.size());
    base::append(out, bytes);
}

void write_float(base::Bytes& out, double value) {
    std::uint16_t half = 0;
    float single = 0;
    // NaN goes first because it fails both exact conversions and would otherwise take eight bytes.
    // Its sign and payload are not kept. Of the others, 1.5 becomes F9 3E 00, 100000.0 is beyond a
    // half and becomes FA 47 C3 50 00, and 0.1 needs the full double.
    if (std::isnan(value)) {
        out.insert(out.end(), {0xF9, 0x7E, 0x00});
    } else if (to_half(value, half)) {
        out.push_back(0xF9);
        put_be(out, half, 2);
    } else if (to_single(value, single)) {
        out.push_back(0xFA);
        put_be(out, std::bit_cast<std::uint32_t>(single), 4);
    } else {
        out.push_back(0xFB);
        put_be(out, std::bit_cast<std::uint64_t>(value), 8);
    }
}

void write_value(base::Bytes& out, const Value& value) { std::visit(WriteItem{out}, value.item); }

base::Bytes encode(const Value& value) {
    base::Bytes out;
    write_value(out, value);
    return out;
}

}  // namespace quorvel::cbor
