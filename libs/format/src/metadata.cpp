/*
 * Turns container metadata into canonical CBOR bytes and back. On the way out the record is
 * validated, built as a map and put through canonicalize_cbor, which orders map keys by their
 * encoded bytes. On the way in the same bytes are read twice: scan_item checks that the item is
 * well-formed and looks for personal-data keys, then read_metadata fills the struct, which goes
 * through the same validation as on the way out. Failures come back as malformed metadata or as
 * prohibited personal data, and the order of the steps decides which one a caller sees.
 */
#include "quorvel/format/metadata.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "quorvel/cbor/encode.hpp"
#include "quorvel/cbor/reader.hpp"
#include "quorvel/cbor/record.hpp"
#include "quorvel/format/chunk.hpp"
#include "wrapped_dek_cbor.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

std::unexpected<ContainerError> malformed(std::string detail) { return fail(ce::MalformedMetadata{std::move(detail)}); }
std::unexpected<ContainerError> personal(std::string detail) {
    return fail(ce::ProhibitedPersonalData{std::move(detail)});
}

// ---- the personal-data words and the blank test ----

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::size_t kLongestWord = std::ranges::max(kPersonalDataWords, {}, &std::string_view::size).size();

// Compares the whole key, whatever its ASCII case. Lowering keeps the length, so the size test can
// come first and spare the copy. Only the key is lowered: a word in the list must itself be in
// lower case to match.
bool is_personal_data_word(std::string_view key) {
    if (key.size() > kLongestWord) return false;
    auto lower = ascii_lower(key);
    return std::ranges::find(kPersonalDataWords, std::string_view(lower)) != kPersonalDataWords.end();
}

// Looser than is_personal_data_word: the word may sit anywhere inside the key. If the list held
// "abc", the key "my_ABC_id" would match here and not there.
bool contains_personal_data_word(std::string_view key) {
    auto lower = ascii_lower(key);
    return std::ranges::any_of(kPersonalDataWords,
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// The byte length of the Unicode White_Space character at the start of text,
// or 0: U+0009 to U+000D and U+0020, and in their UTF-8 forms U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_length(std::string_view text) {
    // Gives 0 past the end, a byte that none of the tests below accept, so a sequence cut short,
    // such as E2 80 alone, does not count as white space.
    auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned b0 = at(0);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (b0 == 0xE2 && at(1) == 0x80) {
        unsigned b2 = at(2);
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

// Empty once white space is trimmed from both ends: made of white space only.
bool is_blank(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = white_space_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

// ---- the first reading: well-formedness and the personal-data scan ----

// Reads one item as the generic reading does, failing as it fails, without
// building it. Through maps and their values it looks at each text key and
// notes in found the first that scan_pii_keys would report.
cbor::Result<void> scan_item(cbor::Reader& reader, std::optional<std::string>& found) {
    auto header = reader.pull();
    if (!header) return std::unexpected(header.error());
    // Arrays are skipped whole, so a map inside an array is not searched; scan_pii_keys stops at
    // arrays as well.
    if (header->kind != cbor::Kind::map) return reader.skip(*header);
    return reader.nested([&] {
        return reader.for_each_element(*header, [&]() -> cbor::Result<void> {
            auto key = reader.pull();
            if (!key) return std::unexpected(key.error());
            // After the first find the rest is still read: bytes that are malformed further on
            // must fail as malformed, not as personal data.
            if (key->kind != cbor::Kind::text || found) {
                if (auto skipped = reader.skip(*key); !skipped) return skipped;
            } else {
                // No word is longer than kLongestWord, so a longer key is not kept.
                std::string text;
                bool too_long = false;
                auto read = reader.read_segments(*key, [&](base::ByteView segment) {
                    // A key may come in several segments, so the flag has to stay set. Without it
                    // a short segment after an overlong one would be appended as if the overlong
                    // one had not been there, and could form a word the key does not spell.
                    too_long = too_long || text.size() + segment.size() > kLongestWord;
                    if (!too_long) text.append(base::as_text(segment));
                });
                if (!read) return read;
                // Set before the value is read, so an outer key wins over the keys inside its own
                // value.
                if (!too_long && is_personal_data_word(text)) found = std::move(text);
            }
            return scan_item(reader, found);
        });
    });
}

// ---- the record ----

constexpr std::array<cbor::Field, 3> kEngineFields = {{{"name"}, {"version"}, {"python_version", false}}};

// A field's position here is the number read_metadata switches on, so both must change together.
// The entries marked false are the ones metadata_value leaves out when they have no value.
constexpr std::array<cbor::Field, 16> kMetadataFields = {{
    {"format"},
    {"format_version"},
    {"game_id"},
    {"release_id"},
    {"game_name"},
    {"engine"},
    {"platform"},
    {"architecture"},
    {"entry_point"},
    {"build_id"},
    {"compression"},
    {"encryption"},
    {"chunk_size"},
    {"created_at"},
    {"wrapped_dek", false},
    {"extra", false},
}};

cbor::Result<EngineInfo> read_engine(cbor::Reader& reader) {
    EngineInfo engine;
    auto done = cbor::read_record(reader, kEngineFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return cbor::store(engine.name, cbor::read_text(reader));
            case 1: return cbor::store(engine.version, cbor::read_text(reader));
            default:
                return cbor::store(engine.python_version,
                                   cbor::read_optional(reader, [&] { return cbor::read_text(reader); }));
        }
    });
    if (!done) return std::unexpected(done.error());
    return engine;
}

cbor::Result<ContainerMetadata> read_metadata(cbor::Reader& reader) {
    ContainerMetadata m;
    auto text = [&](std::string& field) { return cbor::store(field, cbor::read_text(reader)); };
    auto done = cbor::read_record(reader, kMetadataFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return text(m.format);
            case 1: return text(m.format_version);
            case 2: return text(m.game_id);
            case 3: return text(m.release_id);
            case 4: return text(m.game_name);
            case 5: return cbor::store(m.engine, read_engine(reader));
            case 6: return text(m.platform);
            case 7: return text(m.architecture);
            case 8: return text(m.entry_point);
            case 9: return text(m.build_id);
            case 10: return text(m.compression);
            case 11: return text(m.encryption);
            case 12: return cbor::store(m.chunk_size, cbor::read_unsigned<std::uint32_t>(reader));
            case 13: return text(m.created_at);
            case 14:
                return cbor::store(m.wrapped_dek,
                                   cbor::read_optional(reader, [&] { return detail::read_wrapped_dek(reader); }));
            default: return cbor::store(m.extra, cbor::read_text_map(reader));
        }
    });
    if (!done) return std::unexpected(done.error());
    return m;
}

// The record as a CBOR map in declaration order, before canonical ordering.
cbor::Value metadata_value(const ContainerMetadata& m) {
    auto entry = [](std::string_view key, cbor::Value value) {
        return cbor::MapEntry{std::string(key), std::move(value)};
    };
    cbor::Map engine{entry("name", m.engine.name), entry("version", m.engine.version)};
    if (m.engine.python_version) engine.push_back(entry("python_version", *m.engine.python_version));

    cbor::Map map{
        entry("format", m.format),
        entry("format_version", m.format_version),
        entry("game_id", m.game_id),
        entry("release_id", m.release_id),
        entry("game_name", m.game_name),
        entry("engine", std::move(engine)),
        entry("platform", m.platform),
        entry("architecture", m.architecture),
        entry("entry_point", m.entry_point),
        entry("build_id", m.build_id),
        entry("compression", m.compression),
        entry("encryption", m.encryption),
        entry("chunk_size", std::uint64_t{m.chunk_size}),
        entry("created_at", m.created_at),
    };
    if (m.wrapped_dek) {
        map.push_back(entry("wrapped_dek", cbor::Map{entry("key_version", m.wrapped_dek->key_version),
                                                     entry("nonce_hex", m.wrapped_dek->nonce_hex),
                                                     entry("ciphertext_hex", m.wrapped_dek->ciphertext_hex)}));
    }
    // Left out when empty, so a record read without extra does not gain the key when it is encoded
    // again.
    if (!m.extra.empty()) {
        cbor::Map extra;
        for (const auto& [key, value] : m.extra) extra.push_back(entry(key, value));
        map.push_back(entry("extra", std::move(extra)));
    }
    return map;
}

}  // namespace

bool is_email_like(std::string_view text) {
    std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (text.substr(0, at).find(' ') != std::string_view::npos) return false;
    std::string_view domain = text.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.find(' ') == std::string_view::npos;
}

// Runs on both encoding and decoding and returns at the first broken rule, so the order of the
// tests settles which error is reported.
Result<void> validate_metadata(const ContainerMetadata& m) {
    if (m.format != "qvl") return malformed(fmt::format("expected format='qvl', got '{}'", m.format));
    if (is_blank(m.game_id) || is_blank(m.release_id)) return malformed("game_id and release_id must be non-empty");
    if (is_blank(m.entry_point)) return malformed("entry_point must be non-empty");
    if (m.chunk_size < 1 || m.chunk_size > kMaxChunkSize)
        return malformed(fmt::format("invalid chunk_size {}", m.chunk_size));
    // Containment includes the exact match, so an extra key that passes here also passes scan_item
    // when the bytes are read back.
    for (const auto& [key, value] : m.extra)
        if (contains_personal_data_word(key)) return personal(key);
    for (const std::string* field : {&m.game_id, &m.release_id, &m.game_name, &m.build_id})
        if (is_email_like(*field))
            return personal(fmt::format("email-like value detected in metadata field: '{}'", *field));
    for (const auto& [key, value] : m.extra)
        if (is_email_like(value)) return personal(fmt::format("email-like value in extra['{}']", key));
    return {};
}

// Prepares a whole map's entries for sorting: key and value are made canonical and kept beside the
// key's encoding. The entries keep their input order; canonicalize_cbor sorts them.
std::vector<EncodedKeyEntry> encode_cbor_key(cbor::Map entries) {
    std::vector<EncodedKeyEntry> out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
        cbor::Value key = canonicalize_cbor(std::move(entry.key));
        // Encoded after the key is canonical and before it is moved away below, so a key that is
        // itself a map sorts by its final bytes.
        base::Bytes encoded = cbor::encode(key);
        out.push_back({std::move(encoded), std::move(key), canonicalize_cbor(std::move(entry.value))});
    }
    return out;
}

// Works from the inside out: encode_cbor_key calls back here for each key and value before the map
// around them is sorted. A short text key starts with a byte that holds its length, so in the
// engine map name (0x64) comes before version (0x67) and python_version (0x6E), though p sorts
// before v.
cbor::Value canonicalize_cbor(cbor::Value value) {
    if (auto* map = value.get<cbor::Map>()) {
        auto entries = encode_cbor_key(std::move(*map));
        // Bytewise, a prefix before the longer encoding; stable for equal keys.
        std::ranges::stable_sort(entries, std::less<>{}, &EncodedKeyEntry::encoded_key);
        cbor::Map sorted;
        sorted.reserve(entries.size());
        for (auto& entry : entries) sorted.push_back({std::move(entry.key), std::move(entry.value)});
        return sorted;
    }
    if (auto* array = value.get<cbor::Array>()) {
        for (auto& element : *array) element = canonicalize_cbor(std::move(element));
    }
    return value;
}

// Looks through a built value in depth, each key before the value under it, and returns the first
// match. Anything but a map ends the search on that branch.
Result<void> scan_pii_keys(const cbor::Value& value) {
    const auto* map = value.get<cbor::Map>();
    if (map == nullptr) return {};
    for (const auto& entry : *map) {
        if (const auto* key = entry.key.get<std::string>(); key != nullptr && is_personal_data_word(*key))
            return personal(*key);
        if (auto inner = scan_pii_keys(entry.value); !inner) return inner;
    }
    return {};
}

Result<base::Bytes> encode_metadata(const ContainerMetadata& metadata) {
    if (auto valid = validate_metadata(metadata); !valid) return std::unexpected(valid.error());
    return cbor::encode(canonicalize_cbor(metadata_value(metadata)));
}

Result<ContainerMetadata> decode_metadata(base::ByteView bytes) {
    {
        cbor::Reader reader(bytes);
        std::optional<std::string> personal_key;
        if (auto read = scan_item(reader, personal_key); !read) return malformed(read.error().message());
        // Reported before read_metadata runs, so a personal-data key gets this error even if the
        // record would also fail for its shape.
        if (personal_key) return personal(std::move(*personal_key));
    }
    // The first reader has moved past the item, so the typed reading starts again with a new one.
    cbor::Reader reader(bytes);
    auto metadata = read_metadata(reader);
    if (!metadata) return malformed(metadata.error().message());
    if (auto valid = validate_metadata(*metadata); !valid) return std::unexpected(valid.error());
    return std::move(*metadata);
}

}  // namespace quorvel::format
