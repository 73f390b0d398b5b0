#pragma once
// Record schemas. A record is described once, by its name and a table of its
// fields (key, member, and for an optional member how its absence is
// written); the one description drives both reading and writing:
//
//   template <>
//   struct json::Schema<KeyBundle> {
//       static constexpr std::string_view name = "KeyBundle";
//       static constexpr auto fields = std::tuple{
//           json::field("kek_hex", &KeyBundle::kek_hex),
//           json::field("note", &KeyBundle::note, json::WhenAbsent::null),
//       };
//   };
//
// Reading takes the object form (members in any order; unknown keys skipped
// whatever their value; a repeated field refused at its key; every field but
// the std::optional ones required, an optional one absent when missing or
// null) or the array form (all values in declaration order, optional ones as
// null or a value). Writing gives an object with the keys in declaration
// order. Messages name the record "struct {name}" and its array form
// "struct {name} with {n} elements".
//
// Codec<T> reads and writes one value of type T: std::string, bool, the
// integer types (refused outside their width, named "u8" ... "i64"), double,
// std::vector<T>, std::optional<T> and every described record.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/json/reader.hpp"
#include "quorvel/json/writer.hpp"

namespace quorvel::json {

// How an optional field that holds nothing is written: left out, or as null.
enum class WhenAbsent : std::uint8_t { omit, null };

template <typename Record, typename Member>
struct Field {
    using member_type = Member;
    std::string_view key;
    Member Record::*member;
    WhenAbsent when_absent;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      WhenAbsent when_absent = WhenAbsent::omit) {
    return {key, member, when_absent};
}

// Specialised for each record type: `name` and `fields`.
template <typename Record>
struct Schema;

template <typename T>
concept Described = requires {
    { Schema<T>::name } -> std::convertible_to<std::string_view>;
    Schema<T>::fields;
};

template <typename T>
struct Codec;

// Reads one value at the reader's position into out, leaving the reader just
// after it; writes one value where the writer stands.
template <typename T>
Status read(Reader& reader, T& out) {
    return Codec<T>::read(reader, out);
}
template <typename T>
void write(Writer& writer, const T& value) {
    Codec<T>::write(writer, value);
}

namespace detail {

Status read_unsigned(Reader& reader, std::uint64_t& out, std::uint64_t max, std::string_view name);
Status read_signed(Reader& reader, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name);
Status read_double(Reader& reader, double& out);
Status read_string(Reader& reader, std::string& out);
Status read_bool(Reader& reader, bool& out);
// The error for a value that cannot be the one expected: "EOF while parsing
// a value" at the end of the input, else the invalid-type error naming what
// stands there.
std::unexpected<JsonError> not_a(Reader& reader, int found, std::string expected);
std::string record_name(std::string_view name);
std::string tuple_name(std::string_view name, std::size_t count);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

}  // namespace detail

template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static Status read(Reader& reader, std::string& out) { return detail::read_string(reader, out); }
    static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static Status read(Reader& reader, bool& out) { return detail::read_bool(reader, out); }
    static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
    static std::string expected() { return std::string(detail::integer_name<T>()); }
    static Status read(Reader& reader, T& out) {
        if constexpr (std::is_unsigned_v<T>) {
            std::uint64_t value = 0;
            auto status =
                detail::read_unsigned(reader, value, std::numeric_limits<T>::max(), detail::integer_name<T>());
            if (status) out = static_cast<T>(value);
            return status;
        } else {
            std::int64_t value = 0;
            auto status = detail::read_signed(reader, value, std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max(), detail::integer_name<T>());
            if (status) out = static_cast<T>(value);
            return status;
        }
    }
    static void write(Writer& writer, T value) {
        if constexpr (std::is_unsigned_v<T>) {
            writer.unsigned_integer(value);
        } else {
            writer.signed_integer(value);
        }
    }
};

// Any number, read as the nearest double.
template <>
struct Codec<double> {
    static std::string expected() { return "f64"; }
    static Status read(Reader& reader, double& out) { return detail::read_double(reader, out); }
    static void write(Writer& writer, double value) { writer.floating(value); }
};

// A list grows as its elements are read; nothing is reserved ahead.
template <typename T>
struct Codec<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Status read(Reader& reader, std::vector<T>& out) {
        const int c = reader.peek();
        if (c != '[') return detail::not_a(reader, c, expected());
        if (auto status = reader.enter(); !status) return status;
        out.clear();
        bool first = true;
        for (;;) {
            bool more = false;
            if (auto status = reader.next_element(first, more); !status) return status;
            if (!more) break;
            if (auto status = Codec<T>::read(reader, out.emplace_back()); !status) return status;
        }
        reader.leave();
        return {};
    }
    static void write(Writer& writer, const std::vector<T>& values) {
        writer.begin_array();
        for (const auto& value : values) Codec<T>::write(writer, value);
        writer.end_array();
    }
};

// null, or the value. Written as null when absent; a record field that omits
// it when absent says so in its schema.
template <typename T>
struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    static Status read(Reader& reader, std::optional<T>& out) {
        if (reader.peek() == 'n') {
            reader.advance();
            out.reset();
            return reader.parse_ident("ull");
        }
        return Codec<T>::read(reader, out.emplace());
    }
    static void write(Writer& writer, const std::optional<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

template <Described R>
struct Codec<R> {
    using Fields = std::remove_cvref_t<decltype(Schema<R>::fields)>;
    static constexpr std::size_t count = std::tuple_size_v<Fields>;
    static_assert(count > 0 && count <= 64, "a record has 1 to 64 fields");

    static constexpr std::array<std::string_view, count> keys =
        std::apply([](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, Schema<R>::fields);

    static std::string expected() { return detail::record_name(Schema<R>::name); }
    static std::string expected_tuple() { return detail::tuple_name(Schema<R>::name, count); }

    // The field whose key is exactly `key` (same length, same bytes), or
    // count. Fields mostly arrive in declaration order, so the one after the
    // last is tried first.
    static std::size_t lookup(std::string_view key, std::size_t hint = 0) {
        if (hint < count && keys[hint] == key) return hint;
        for (std::size_t i = 0; i < count; ++i)
            if (keys[i] == key) return i;
        return count;
    }

    static Status read(Reader& reader, R& out) {
        const int c = reader.peek();
        if (c != '{' && c != '[') return detail::not_a(reader, c, expected());
        if (auto status = reader.enter(); !status) return status;
        auto status = c == '{' ? read_object(reader, out) : read_tuple(reader, out);
        if (status) reader.leave();
        return status;
    }

    static void write(Writer& writer, const R& record) {
        writer.begin_object();
        std::apply([&](const auto&... f) { (write_member(writer, record, f), ...); }, Schema<R>::fields);
        writer.end_object();
    }

private:
    template <std::size_t I>
    using MemberType = typename std::tuple_element_t<I, Fields>::member_type;

    template <std::size_t I>
    static Status read_member(Reader& reader, R& out) {
        return Codec<MemberType<I>>::read(reader, out.*(std::get<I>(Schema<R>::fields).member));
    }

    template <std::size_t... I>
    static Status read_field(Reader& reader, R& out, std::size_t index, std::index_sequence<I...>) {
        Status status;
        (void)((index == I ? (status = read_member<I>(reader, out), true) : false) || ...);
        return status;
    }

    static Status read_object(Reader& reader, R& out) {
        std::uint64_t seen = 0;
        std::size_t hint = 0;
        bool first = true;
        for (;;) {
            bool more = false;
            if (auto status = reader.next_member(first, more); !status) return status;
            if (!more) break;
            std::string_view key;
            if (auto status = reader.parse_string_view(key); !status) return status;
            const std::size_t index = lookup(key, hint);
            if (index < count && (seen >> index & 1) != 0) {
                reader.peek();
                return reader.fail_here(json_error::DuplicateField{std::string(key)});
            }
            if (auto status = reader.parse_colon(); !status) return status;
            if (index == count) {
                if (auto status = reader.skip_value(); !status) return status;
                continue;
            }
            if (auto status = read_field(reader, out, index, std::make_index_sequence<count>{}); !status) return status;
            seen |= std::uint64_t{1} << index;
            hint = index + 1;
        }
        // The object has closed: the first field missing, in declaration order.
        Status status;
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(check_present<I>(reader, out, seen, status) && ...); }
        (std::make_index_sequence<count>{});
        return status;
    }

    template <std::size_t I>
    static bool check_present(Reader& reader, R& out, std::uint64_t seen, Status& status) {
        if ((seen >> I & 1) != 0) return true;
        if constexpr (detail::IsOptional<MemberType<I>>::value) {
            (out.*(std::get<I>(Schema<R>::fields).member)).reset();
            return true;
        } else {
            status = reader.fail_here(json_error::MissingField{std::string(keys[I])});
            return false;
        }
    }

    // The array form: every field's value in declaration order.
    static Status read_tuple(Reader& reader, R& out) {
        bool first = true;
        Status status;
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(read_element<I>(reader, out, first, status) && ...); }
        (std::make_index_sequence<count>{});
        if (!status) return status;
        return reader.end_of_tuple();
    }

    template <std::size_t I>
    static bool read_element(Reader& reader, R& out, bool& first, Status& status) {
        bool more = false;
        status = reader.next_element(first, more);
        if (!status) return false;
        if (!more) {
            status = reader.fail_here(json_error::InvalidLength{I, expected_tuple()});
            return false;
        }
        status = read_member<I>(reader, out);
        return status.has_value();
    }

    template <typename F>
    static void write_member(Writer& writer, const R& record, const F& f) {
        const auto& value = record.*(f.member);
        if constexpr (detail::IsOptional<typename F::member_type>::value) {
            if (!value && f.when_absent == WhenAbsent::omit) return;
        }
        writer.key(f.key);
        Codec<typename F::member_type>::write(writer, value);
    }
};

// The index in declaration order of the field whose key is exactly `key`.
template <Described R>
std::optional<std::size_t> field_index(std::string_view key) {
    const std::size_t index = Codec<R>::lookup(key);
    if (index == Codec<R>::count) return std::nullopt;
    return index;
}

}  // namespace quorvel::json
