#pragma once
// The JSON form of the release manifest, its file and chunk entries and the
// wrapped data key. Records are written only in the pretty form, keys in
// declaration order, `wrapped_dek` left out when absent. Reading accepts each
// record as an object or as an array of its values, by the rules of
// quorvel/json/schema.hpp; every failure is one JsonError with its position.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/base/bytes.hpp"
#include "quorvel/format/records.hpp"
#include "quorvel/json/error.hpp"
#include "quorvel/json/reader.hpp"
#include "quorvel/json/writer.hpp"

namespace quorvel::format {

using json::JsonError;

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// ---- ReleaseManifest

// Writes the manifest's object where the writer stands.
void serialize_release_manifest_json(const ReleaseManifest& manifest, json::Writer& writer);
// The whole document, two-space indent, ending with the closing brace.
std::string manifest_to_pretty_json(const ReleaseManifest& manifest);

// One manifest value at the reader's position; the reader is left just after
// it and what follows is not looked at.
JsonResult<ReleaseManifest> parse_release_manifest_json(json::Reader& reader);
// A whole document (a cached manifest file): only white space may follow.
JsonResult<ReleaseManifest> release_manifest_from_json_bytes(base::ByteView bytes);

// ---- Entries

void serialize_manifest_file_entry_json(const ManifestFileEntry& entry, json::Writer& writer);
void serialize_manifest_chunk_entry_json(const ManifestChunkEntry& entry, json::Writer& writer);
JsonResult<ManifestFileEntry> parse_manifest_file_entry_json(json::Reader& reader);
JsonResult<ManifestChunkEntry> parse_manifest_chunk_entry_json(json::Reader& reader);
JsonResult<std::vector<ManifestFileEntry>> parse_manifest_file_entries_json(json::Reader& reader);
JsonResult<std::vector<ManifestChunkEntry>> parse_manifest_chunk_entries_json(json::Reader& reader);

// The field number (1 to 9, in table order) whose key is exactly `key`.
std::optional<std::size_t> manifest_file_entry_field(std::string_view key);
std::optional<std::size_t> manifest_chunk_entry_field(std::string_view key);

// ---- WrappedDek

void serialize_wrapped_dek_json(const WrappedDek& dek, json::Writer& writer);
JsonResult<WrappedDek> parse_wrapped_dek_json(json::Reader& reader);
// The value of `wrapped_dek`: null gives nothing, anything else must be a
// WrappedDek.
JsonResult<std::optional<WrappedDek>> parse_optional_wrapped_dek_json(json::Reader& reader);
// An untyped value; its keys come out sorted: ciphertext_hex, key_version,
// nonce_hex.
nlohmann::json wrapped_dek_to_json_value(const WrappedDek& dek);

}  // namespace quorvel::format
