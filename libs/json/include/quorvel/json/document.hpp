#pragma once
// Whole documents: exactly one value, with nothing but white space after it,
// read with a fresh depth budget of 128; and the value written as a whole
// document, pretty (two-space indent, no line feed at the end) or compact.

#include <expected>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/json/schema.hpp"

namespace quorvel::json {

// One value at the reader's position; the reader is left just after it and
// what follows is not looked at.
template <typename T>
std::expected<T, JsonError> read_one(Reader& reader) {
    T value{};
    if (auto status = Codec<T>::read(reader, value); !status) return std::unexpected(std::move(status.error()));
    return value;
}

template <typename T>
std::expected<T, JsonError> read_document(std::string_view text) {
    Reader reader(text);
    auto value = read_one<T>(reader);
    if (!value) return value;
    if (auto status = reader.end_of_document(); !status) return std::unexpected(std::move(status.error()));
    return value;
}

template <typename T>
std::expected<T, JsonError> read_document(base::ByteView bytes) {
    return read_document<T>(base::as_text(bytes));
}

template <typename T>
std::string to_pretty_json(const T& value, std::string_view indent = "  ") {
    std::string out;
    Writer writer = Writer::pretty(out, indent);
    Codec<T>::write(writer, value);
    return out;
}

template <typename T>
std::string to_compact_json(const T& value) {
    std::string out;
    Writer writer = Writer::compact(out);
    Codec<T>::write(writer, value);
    return out;
}

}  // namespace quorvel::json
