#pragma once
// Typed reading of records from CBOR, by one set of rules for every record
// the system stores this way (the container metadata and the authentication
// block):
// - tags before an item are passed over, except tags 2 and 3 (bignums)
//   before an integer, which are read as RFC 8949 defines them;
// - a record is a map of definite or indefinite length, never an array; its
//   keys are text or byte strings of definite length up to 4096 bytes, matched
//   byte for byte against the field names; a key that names no field has its
//   value read as one well-formed item and dropped; a field named twice fails,
//   and so does a required field that never came;
// - each record and each list takes one nested level while it is read.
// Failures carry the texts of cbor::Error.

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/cbor/error.hpp"
#include "quorvel/cbor/reader.hpp"

namespace quorvel::cbor {

// Keys are compared in a scratch area of this size; longer keys are refused.
inline constexpr std::size_t kMaxKeyBytes = 4096;

// One field of a record, in declaration order.
struct Field {
    std::string_view name;
    bool required = true;
};

// A text string, definite or made of text segments, of any length.
Result<std::string> read_text(Reader& reader);

// An unsigned integer with its argument in any width, or a bignum of at most
// 16 significant bytes whose value fits 64 bits.
Result<std::uint64_t> read_u64(Reader& reader);

// read_u64, then the field's own width: "invalid value: integer `{}`, expected u32".
template <std::unsigned_integral T>
Result<T> read_unsigned(Reader& reader);

// false or true; anything else fails with "expected bool" and its offset.
Result<bool> read_bool(Reader& reader);

// A map of text keys to text values; a repeated key keeps its later value.
Result<std::map<std::string, std::string>> read_text_map(Reader& reader);

// A null or an undefined standing right here (not behind a tag) is absent;
// any other item is read by read().
template <typename Read>
auto read_optional(Reader& reader, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read>::value_type>>;

// An array whose elements read_element() reads in order. A byte string here
// is taken as the list of its bytes, none of which is an element: empty, it
// is an empty list; otherwise its first byte fails as "integer `{}`"
// expecting element_name.
template <typename T, typename Read>
Result<std::vector<T>> read_list(Reader& reader, std::string_view element_name, Read&& read_element);

// A record: read_field(i) reads the value of fields[i] once its key is read.
template <std::size_t N, typename ReadField>
Result<void> read_record(Reader& reader, const std::array<Field, N>& fields, ReadField&& read_field);

// Moves a read value into its field: the step each read_field case ends with.
template <typename T, typename U>
Result<void> store(T& target, Result<U>&& value) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
}

namespace detail {

inline constexpr std::size_t kUnknownField = std::numeric_limits<std::size_t>::max();

// The position in fields of the field that the next key names, or
// kUnknownField; fields[expected] is compared first (records are mostly
// written in their fields' order).
Result<std::size_t> read_field_key(Reader& reader, std::span<const Field> fields, std::size_t expected);

// Reads the byte string whose header was just pulled; its first byte, if any.
Result<std::optional<std::uint8_t>> first_byte(Reader& reader, const Header& header);

template <typename T>
constexpr std::string_view width_name() {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    return "u64";
}

}  // namespace detail

template <std::unsigned_integral T>
Result<T> read_unsigned(Reader& reader) {
    auto value = read_u64(reader);
    if (!value) return std::unexpected(value.error());
    if (*value > std::numeric_limits<T>::max())
        return fail(cbor_error::InvalidValue{*value, std::string(detail::width_name<T>())});
    return static_cast<T>(*value);
}

template <typename Read>
auto read_optional(Reader& reader, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read>::value_type>> {
    auto next = reader.peek();
    if (!next) return std::unexpected(next.error());
    if (next->is_simple(simple::null_value) || next->is_simple(simple::undefined_value)) {
        (void)reader.pull();
        return std::nullopt;
    }
    auto value = read();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional(std::move(*value));
}

template <typename T, typename Read>
Result<std::vector<T>> read_list(Reader& reader, std::string_view element_name, Read&& read_element) {
    auto header = reader.pull_skipping_tags();
    if (!header) return std::unexpected(header.error());
    if (header->kind == Kind::bytes) {
        auto first = detail::first_byte(reader, *header);
        if (!first) return std::unexpected(first.error());
        if (*first)
            return fail(cbor_error::InvalidType{{.kind = Found::Kind::unsigned_integer, .integer = **first},
                                                std::string(element_name)});
        return std::vector<T>{};
    }
    if (header->kind != Kind::array) return fail(cbor_error::InvalidType{describe(*header), "array"});
    return reader.nested([&]() -> Result<std::vector<T>> {
        std::vector<T> list;  // grows as elements are read, never from the count
        auto done = reader.for_each_element(*header, [&]() -> Result<void> {
            auto element = read_element();
            if (!element) return std::unexpected(std::move(element.error()));
            list.push_back(std::move(*element));
            return {};
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return list;
    });
}

template <std::size_t N, typename ReadField>
Result<void> read_record(Reader& reader, const std::array<Field, N>& fields, ReadField&& read_field) {
    auto header = reader.pull_skipping_tags();
    if (!header) return std::unexpected(header.error());
    if (header->kind != Kind::map) return fail(cbor_error::InvalidType{describe(*header), "map"});
    return reader.nested([&]() -> Result<void> {
        std::bitset<N> seen;
        std::size_t expected = 0;
        auto done = reader.for_each_element(*header, [&]() -> Result<void> {
            auto field = detail::read_field_key(reader, fields, expected);
            if (!field) return std::unexpected(field.error());
            if (*field == detail::kUnknownField) return reader.skip_item();
            if (seen.test(*field)) return fail(cbor_error::DuplicateField{std::string(fields[*field].name)});
            seen.set(*field);
            expected = *field + 1 < N ? *field + 1 : 0;
            return read_field(*field);
        });
        if (!done) return done;
        for (std::size_t i = 0; i < N; ++i)
            if (fields[i].required && !seen.test(i)) return fail(cbor_error::MissingField{std::string(fields[i].name)});
        return {};
    });
}

}  // namespace quorvel::cbor
