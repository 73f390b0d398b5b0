/*
 * Reads CBOR from a byte span one item head at a time. pull_any decodes the initial byte and its
 * argument into a Header and leaves string content and enclosed items in the input for later
 * calls. Its bytes come through take, which checks the length before it advances pos_; peek puts
 * pos_ back. skip and skip_content call each other to pass over a whole item, refusing the same
 * simple values and stray breaks as the tree decoder.
 */
#include "quorvel/cbor/reader.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace quorvel::cbor {

namespace ce = cbor_error;

namespace {

// Exponent 0 means zero or a subnormal, a plain multiple of 2^-24. Otherwise the implied leading 1
// is added as 1024 and the scale makes up for it: 0x3E00 has exponent 15 and mantissa 512, so 1536
// * 2^-10 = 1.5.
double half_to_double(std::uint16_t half) {
    int exponent = (half >> 10) & 0x1F;
    double mantissa = half & 0x3FF;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(mantissa + 1024, exponent - 25);
    }
    // Negating at the end, rather than multiplying into the mantissa, lets 0x8000 come out as
    // -0.0.
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

}  // namespace

Found describe(const Header& header) {
    using K = Found::Kind;
    switch (header.kind) {
        case Kind::unsigned_integer: return {.kind = K::unsigned_integer, .integer = header.argument};
        // The argument is passed on as encoded, so -5 is handed over as 4; Found::describe does
        // the conversion, since -2^64 would not fit an integer field.
        case Kind::negative_integer: return {.kind = K::negative_integer, .integer = header.argument};
        case Kind::bytes: return {.kind = K::bytes};
        case Kind::text: return {.kind = K::text};
        case Kind::array: return {.kind = K::array};
        case Kind::map: return {.kind = K::map};
        case Kind::tag: return {.kind = K::tag};
        case Kind::floating: return {.kind = K::floating, .floating = header.floating};
        case Kind::break_code: return {.kind = K::break_code};
        case Kind::simple:
            switch (header.argument) {
                case simple::false_value: return {.kind = K::boolean, .boolean = false};
                case simple::true_value: return {.kind = K::boolean, .boolean = true};
                case simple::null_value: return {.kind = K::null};
                case simple::undefined_value: return {.kind = K::undefined};
                default: return {.kind = K::simple};
            }
    }
    return {.kind = K::simple};
}

Result<base::ByteView> Reader::take(std::uint64_t n) {
    // Comparing n with what is left, not pos_ + n with the size, keeps a claimed length near 2^64
    // from overflowing the sum. Past this check n fits std::size_t, so the casts lose nothing. On
    // failure pos_ has not moved.
    if (n > input_.size() - pos_) return fail(ce::EndOfInput{});
    auto bytes = input_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return bytes;
}

// pull() takes a major type for its Kind as it stands.
static_assert(static_cast<int>(Kind::unsigned_integer) == 0 && static_cast<int>(Kind::negative_integer) == 1 &&
              static_cast<int>(Kind::bytes) == 2 && static_cast<int>(Kind::text) == 3 &&
              static_cast<int>(Kind::array) == 4 && static_cast<int>(Kind::map) == 5 &&
              static_cast<int>(Kind::tag) == 6);

Result<Header> Reader::pull_any() {
    Header header;
    // Taken before any byte is read, so that syntax errors point at the item's initial byte and
    // not at its argument.
    header.offset = pos_;
    auto initial = take(1);
    if (!initial) return std::unexpected(initial.error());
    std::uint8_t major = (*initial)[0] >> 5;
    std::uint8_t info = (*initial)[0] & 0x1F;

    // These three values are reserved by RFC 8949 and have no defined argument length, so reading
    // cannot go on past them.
    if (info >= 28 && info <= 30) return fail(ce::Syntax{header.offset});
    if (info < 24) {
        header.argument = info;
    } else if (info <= 27) {
        // Values 24 to 27 stand for 1, 2, 4 and 8 argument bytes, most significant first. In 19 01
        // F4 the info is 25, the width 2 and the argument 1 << 8 | 0xF4 = 500. A longer form than
        // needed is accepted: 18 05 reads as 5.
        std::size_t width = std::size_t{1} << (info - 24);
        auto bytes = take(width);
        if (!bytes) return std::unexpected(bytes.error());
        for (std::uint8_t b : *bytes) header.argument = header.argument << 8 | b;
    }

    switch (major) {
        case 0: header.kind = Kind::unsigned_integer; break;
        case 1: header.kind = Kind::negative_integer; break;
        case 2: header.kind = Kind::bytes; break;
        case 3: header.kind = Kind::text; break;
        case 4: header.kind = Kind::array; break;
        case 5: header.kind = Kind::map; break;
        case 6: header.kind = Kind::tag; break;
        default:
            header.kind = Kind::simple;
            // Otherwise F8 14 would be a second spelling of false, which is F4.
            if (info == 24 && header.argument < 32)  // RFC 8949: not well-formed
                return fail(ce::Syntax{header.offset});
            // For major type 7 the widths 2, 4 and 8 carry the bits of a float, not a number, so
            // the argument is reinterpreted here.
            if (info == 25) {
                header.kind = Kind::floating;
                header.floating = half_to_double(static_cast<std::uint16_t>(header.argument));
            } else if (info == 26) {
                header.kind = Kind::floating;
                header.floating = std::bit_cast<float>(static_cast<std::uint32_t>(header.argument));
            } else if (info == 27) {
                header.kind = Kind::floating;
                header.floating = std::bit_cast<double>(header.argument);
            } else if (info == 31) {
                header.kind = Kind::break_code;
            }
            // Returning here keeps a break code, which also has info 31, from the check below,
            // where major type 7 would be refused.
            return header;
    }
    if (info == 31) {
        // Only strings, arrays and maps have an indefinite length.
        if (major < 2 || major > 5) return fail(ce::Syntax{header.offset});
        header.indefinite = true;
    }
    return header;
}

Result<Header> Reader::peek() {
    std::size_t at = pos_;
    auto header = pull();
    // Done on failure as well, so a following pull starts at the same byte and meets the same item
    // or error.
    pos_ = at;
    return header;
}

Result<void> Reader::skip_item() {
    auto header = pull();
    if (!header) return std::unexpected(header.error());
    return skip(*header);
}

// Passes over the rest of an item whose header was already pulled. A dropped item is still held to
// the decoder's rules, so an unknown field of a record cannot hide a malformed value.
Result<void> Reader::skip(const Header& header) {
    switch (header.kind) {
        case Kind::unsigned_integer:
        case Kind::negative_integer:
        case Kind::floating: return {};
        case Kind::bytes:
        case Kind::text: return read_segments(header, [](base::ByteView) {});
        case Kind::simple:
            // Relies on false, true, null and undefined being the consecutive values 20 to 23: F6
            // is 22 and passes, while E0 is 0 and fails.
            if (header.argument >= simple::false_value && header.argument <= simple::undefined_value) return {};
            return fail(ce::InvalidType{describe(header), "known simple value"});
        case Kind::break_code: return fail(ce::InvalidType{describe(header), "non-break"});
        case Kind::tag:
        case Kind::array:
        // Skipping recurses like decoding, so it takes a nested level too; without it, deep
        // nesting inside a dropped value would escape the depth limit.
        case Kind::map: return nested([&] { return skip_content(header); });
    }
    return {};
}

Result<void> Reader::skip_content(const Header& header) {
    if (header.kind == Kind::tag) return skip_item();
    bool is_map = header.kind == Kind::map;
    return for_each_element(header, [&]() -> Result<void> {
        // The callback runs once per entry, so for a map it must pass over two items, key then
        // value, and for an array just this one.
        if (auto key = skip_item(); !key) return key;
        return is_map ? skip_item() : Result<void>{};
    });
}

}  // namespace quorvel::cbor
