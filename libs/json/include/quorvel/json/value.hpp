#pragma once
// Untyped JSON values: nlohmann::json, whose objects keep their keys in
// bytewise sorted order. They are read by the same strict reader (a repeated
// key keeps its last value; numbers stay unsigned, signed or floating as read)
// and written by the same writer, so a value and a record inside one document
// share one layout.

#include <nlohmann/json.hpp>

#include "quorvel/json/schema.hpp"

namespace quorvel::json {

Status read_value(Reader& reader, nlohmann::json& out);
void write_value(Writer& writer, const nlohmann::json& value);

template <>
struct Codec<nlohmann::json> {
    static std::string expected() { return "any valid JSON value"; }
    static Status read(Reader& reader, nlohmann::json& out) { return read_value(reader, out); }
    static void write(Writer& writer, const nlohmann::json& value) { write_value(writer, value); }
};

}  // namespace quorvel::json
