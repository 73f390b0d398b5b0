#pragma once
// Fixtures of the container-format tests, built here rather than copied from
// any real container: readable hex, sample records, and CBOR maps of a record
// in declaration order that a test can bend out of shape.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/cbor/encode.hpp"
#include "quorvel/cbor/value.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format::testing {

// Bytes from pieces: hex digits (blanks ignored), or ASCII text after a
// leading apostrophe: bytes_of({"63", "'qvl"}) is 63 71 76 6C.
inline base::Bytes bytes_of(std::initializer_list<std::string_view> pieces) {
    base::Bytes out;
    for (auto piece : pieces) {
        if (piece.starts_with('\'')) {
            base::append(out, base::as_bytes(piece.substr(1)));
            continue;
        }
        std::string digits;
        for (char c : piece)
            if (c != ' ') digits += c;
        auto bytes = base::from_hex(digits);
        if (!bytes) throw std::invalid_argument("bad hex fixture");
        base::append(out, *bytes);
    }
    return out;
}

inline base::Bytes hex(std::string_view text) { return bytes_of({text}); }

// The record of the metadata's worked example.
inline ContainerMetadata example_metadata() {
    ContainerMetadata m;
    m.format = "qvl";
    m.format_version = "1.0";
    m.game_id = "g";
    m.release_id = "r";
    m.game_name = "G";
    m.engine = {"renpy", "8", std::nullopt};
    m.platform = "p";
    m.architecture = "a";
    m.entry_point = "e";
    m.build_id = "b";
    m.compression = "zstd";
    m.encryption = "none";
    m.chunk_size = 4194304;
    m.created_at = "t";
    return m;
}

inline cbor::Value text(std::string_view s) { return std::string(s); }

// The metadata record as a CBOR map in declaration order.
inline cbor::Map metadata_map(const ContainerMetadata& m) {
    cbor::Map engine{{text("name"), text(m.engine.name)}, {text("version"), text(m.engine.version)}};
    if (m.engine.python_version) engine.push_back({text("python_version"), text(*m.engine.python_version)});
    cbor::Map map{
        {text("format"), text(m.format)},
        {text("format_version"), text(m.format_version)},
        {text("game_id"), text(m.game_id)},
        {text("release_id"), text(m.release_id)},
        {text("game_name"), text(m.game_name)},
        {text("engine"), engine},
        {text("platform"), text(m.platform)},
        {text("architecture"), text(m.architecture)},
        {text("entry_point"), text(m.entry_point)},
        {text("build_id"), text(m.build_id)},
        {text("compression"), text(m.compression)},
        {text("encryption"), text(m.encryption)},
        {text("chunk_size"), std::uint64_t{m.chunk_size}},
        {text("created_at"), text(m.created_at)},
    };
    if (m.wrapped_dek)
        map.push_back({text("wrapped_dek"), cbor::Map{{text("key_version"), text(m.wrapped_dek->key_version)},
                                                      {text("nonce_hex"), text(m.wrapped_dek->nonce_hex)},
                                                      {text("ciphertext_hex"), text(m.wrapped_dek->ciphertext_hex)}}});
    if (!m.extra.empty()) {
        cbor::Map extra;
        for (const auto& [k, v] : m.extra) extra.push_back({text(k), text(v)});
        map.push_back({text("extra"), extra});
    }
    return map;
}

// The value of the first entry under key, which must exist.
inline cbor::Value& at(cbor::Map& map, std::string_view key) {
    for (auto& entry : map)
        if (entry.key == text(key)) return entry.value;
    throw std::out_of_range(std::string(key));
}

inline void remove_key(cbor::Map& map, std::string_view key) {
    std::erase_if(map, [&](const cbor::MapEntry& e) { return e.key == text(key); });
}

// Writes a value in the forms a reader must accept besides the preferred
// ones. Keys stay definite strings, as records require.
struct Loose {
    bool reverse = false;        // map entries in reverse order
    bool indefinite = false;     // maps, arrays and text values of indefinite length
    bool long_integers = false;  // every unsigned integer in 8 argument bytes
    bool tags = false;           // tag 55799 before every item
    bool byte_keys = false;      // keys as byte strings
};

inline void write_loose(base::Bytes& out, const cbor::Value& value, const Loose& style, bool is_key = false) {
    if (style.tags) cbor::write_head(out, cbor::Major::tag, 55799);
    if (const auto* number = value.get<std::uint64_t>()) {
        if (!style.long_integers) return cbor::write_unsigned(out, *number);
        out.push_back(0x1B);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(*number >> (8 * i)));
    } else if (const auto* s = value.get<std::string>()) {
        if (is_key && style.byte_keys) return cbor::write_bytes(out, base::as_bytes(*s));
        if (is_key || !style.indefinite) return cbor::write_text(out, *s);
        out.push_back(0x7F);
        cbor::write_text(out, *s);
        cbor::write_text(out, "");
        out.push_back(0xFF);
    } else if (const auto* map = value.get<cbor::Map>()) {
        style.indefinite ? out.push_back(0xBF) : cbor::write_map_header(out, map->size());
        auto write_entry = [&](const cbor::MapEntry& e) {
            write_loose(out, e.key, style, true);
            write_loose(out, e.value, style);
        };
        if (style.reverse)
            for (auto it = map->rbegin(); it != map->rend(); ++it) write_entry(*it);
        else
            for (const auto& e : *map) write_entry(e);
        if (style.indefinite) out.push_back(0xFF);
    } else if (const auto* array = value.get<cbor::Array>()) {
        style.indefinite ? out.push_back(0x9F) : cbor::write_array_header(out, array->size());
        for (const auto& element : *array) write_loose(out, element, style);
        if (style.indefinite) out.push_back(0xFF);
    } else {
        cbor::write_value(out, value);
    }
}

inline base::Bytes loose(const cbor::Value& value, const Loose& style) {
    base::Bytes out;
    write_loose(out, value, style);
    return out;
}

}  // namespace quorvel::format::testing
