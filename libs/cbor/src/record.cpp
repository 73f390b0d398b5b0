/*
 * Reads single CBOR items from a Reader into plain C++ values: text, unsigned integers, booleans,
 * maps of text, and the keys of records. Each function pulls a header, checks its kind and then
 * consumes the content through the same Reader, so on success the reader stands just behind the
 * item. Failures come back as error values and the reader is not rewound.
 */
#include "quorvel/cbor/record.hpp"

namespace quorvel::cbor {

namespace ce = cbor_error;

namespace {

inline constexpr std::uint64_t kBignumTag = 2;
inline constexpr std::uint64_t kNegativeBignumTag = 3;

// The bytes after tag 2 or 3: leading zeros dropped, at most 16 significant
// bytes, the value within 64 bits and not negative.
Result<std::uint64_t> read_bignum(Reader& reader, bool negative) {
    auto header = reader.pull();
    if (!header) return std::unexpected(header.error());
    if (header->kind != Kind::bytes) return fail(ce::InvalidType{describe(*header), "bytes"});
    std::uint64_t significant = 0;
    std::uint64_t value = 0;
    // The content is read to its end before any size check, so a bignum cut short reports the end
    // of input, not a size error.
    auto read = reader.read_segments(*header, [&](base::ByteView segment) {
        for (std::uint8_t b : segment) {
            // Only zeros ahead of the first nonzero byte are dropped: 00 01 00 counts two
            // significant bytes and gives 256.
            if (significant == 0 && b == 0) continue;
            ++significant;
            value = value << 8 | b;  // meaningful only while significant <= 8
        }
    });
    if (!read) return std::unexpected(read.error());
    // The order decides which error wins: 17 significant bytes under tag 3 are too large, 9 under
    // tag 3 are a negative integer, and 9 under tag 2 are an integer too large.
    if (significant > 16) return fail(ce::BigintTooLarge{});
    // Tag 3 stands for -1 - n, so even empty or all-zero content is negative.
    if (negative) return fail(ce::NegativeInteger{});
    if (significant > 8) return fail(ce::IntegerTooLarge{});
    return value;
}

}  // namespace

Result<std::string> read_text(Reader& reader) {
    // Taken before anything is consumed, because a Syntax error must point at the header of the
    // text and not behind it.
    const std::uint64_t at = reader.offset();
    if (auto text = reader.take_short_text()) {
        if (!base::is_valid_utf8(*text)) return fail(ce::Syntax{at});
        return std::string(base::as_text(*text));
    }
    auto header = reader.pull_skipping_tags();
    if (!header) return std::unexpected(header.error());
    if (header->kind != Kind::text) return fail(ce::InvalidType{describe(*header), "string"});
    std::string text;
    auto done = reader.read_segments(*header, [&](base::ByteView segment) { text.append(base::as_text(segment)); });
    if (!done) return std::unexpected(done.error());
    return text;
}

Result<std::uint64_t> read_u64(Reader& reader) {
    // Each turn consumes one header. Tags are skipped here by hand, since pull_skipping_tags would
    // also drop tags 2 and 3, which change how the next item is read.
    for (;;) {
        auto header = reader.pull();
        if (!header) return std::unexpected(header.error());
        switch (header->kind) {
            case Kind::unsigned_integer: return header->argument;
            case Kind::negative_integer: return fail(ce::NegativeInteger{});
            case Kind::tag:
                if (header->argument == kBignumTag || header->argument == kNegativeBignumTag)
                    return read_bignum(reader, header->argument == kNegativeBignumTag);
                continue;
            default: return fail(ce::InvalidType{describe(*header), "integer"});
        }
    }
}

Result<bool> read_bool(Reader& reader) {
    auto header = reader.pull_skipping_tags();
    if (!header) return std::unexpected(header.error());
    if (header->is_simple(simple::false_value)) return false;
    if (header->is_simple(simple::true_value)) return true;
    return fail(ce::ExpectedBool{header->offset});
}

Result<std::map<std::string, std::string>> read_text_map(Reader& reader) {
    auto header = reader.pull_skipping_tags();
    if (!header) return std::unexpected(header.error());
    if (header->kind != Kind::map) return fail(ce::InvalidType{describe(*header), "map"});
    return reader.nested([&]() -> Result<std::map<std::string, std::string>> {
        std::map<std::string, std::string> pairs;
        auto done = reader.for_each_element(*header, [&]() -> Result<void> {
            auto key = read_text(reader);
            if (!key) return std::unexpected(key.error());
            auto value = read_text(reader);
            if (!value) return std::unexpected(value.error());
            // The last value of a repeated key wins, with no error.
            pairs.insert_or_assign(std::move(*key), std::move(*value));
            return {};
        });
        if (!done) return std::unexpected(done.error());
        return pairs;
    });
}

namespace detail {

// Returns the index of the matching field or kUnknownField. Only the key is consumed; its value is
// still the caller's to read or skip. The expected index is just a first guess, and one past the
// end simply leads to the full scan.
Result<std::size_t> read_field_key(Reader& reader, std::span<const Field> fields, std::size_t expected) {
    std::uint64_t at = reader.offset();  // where the key's own header is
    bool is_text = true;
    std::optional<base::ByteView> key = reader.take_short_text();
    if (!key) {
        auto header = reader.pull_skipping_tags();
        if (!header) return std::unexpected(header.error());
        // The key is taken as one contiguous view, so segmented keys are refused, and the length
        // is bounded before take is called.
        bool usable = (header->kind == Kind::text || header->kind == Kind::bytes) && !header->indefinite &&
                      header->argument <= kMaxKeyBytes;
        if (!usable) return fail(ce::InvalidType{describe(*header), "str or bytes"});
        auto taken = reader.take(header->argument);
        if (!taken) return std::unexpected(taken.error());
        key = *taken;
        // Tags may have been skipped: in a1 c1 62 c3 28 the offset moves from 1 to 2.
        at = header->offset;
        is_text = header->kind == Kind::text;
    }
    const std::string_view name = base::as_text(*key);
    // A key equal to a field's name is valid UTF-8 as the name is; only a
    // key that names no field needs the check.
    if (expected < fields.size() && fields[expected].name == name) return expected;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return i;
    if (is_text && !base::is_valid_utf8(*key)) return fail(ce::Syntax{at});
    return kUnknownField;
}

// Reads the item to its end even once the byte is found, which leaves the reader behind it. Empty
// segments are passed over, so 5f 40 41 09 ff gives 9; an item without bytes gives an empty
// optional, not an error.
Result<std::optional<std::uint8_t>> first_byte(Reader& reader, const Header& header) {
    std::optional<std::uint8_t> first;
    auto done = reader.read_segments(header, [&](base::ByteView segment) {
        if (!first && !segment.empty()) first = segment[0];
    });
    if (!done) return std::unexpected(done.error());
    return first;
}

}  // namespace detail

}  // namespace quorvel::cbor
