/*
 * Reads and writes the manifest records as JSON, with the record schemas deciding the field names
 * and their order. The serialize functions write to a writer the caller holds and the parse
 * functions take from the caller's reader, so a record can be part of a larger document. Two
 * functions deal with a whole text instead: one makes the indented manifest and one parses a
 * manifest from bytes. The wrapped key can also be turned into a nlohmann value, built by hand and
 * not through the schema.
 */
#include "quorvel/format/manifest_json.hpp"

#include "manifest_schema.hpp"
#include "quorvel/json/document.hpp"

namespace quorvel::format {

// ---- ReleaseManifest

void serialize_release_manifest_json(const ReleaseManifest& manifest, json::Writer& writer) {
    json::write(writer, manifest);
}

std::string manifest_to_pretty_json(const ReleaseManifest& manifest) {
    // Room for the whole text at once: for many files it is many MiB, and
    // growing by doubling copies it and holds two copies at the peak (room
    // never written to costs no memory).
    std::size_t estimate = 4096;
    // The constant covers keys, punctuation and numbers, and the path counts twice to leave room
    // for escapes. A 40-byte path, a 5-byte category and a 64-character hash add 384 + 80 + 5 + 64
    // = 533. A low estimate costs only a reallocation.
    for (const auto& f : manifest.files)
        estimate += 384 + 2 * f.path.size() + f.category.size() + f.content_hash_hex.size();
    for (const auto& c : manifest.chunks)
        estimate += 384 + c.content_id.size() + c.stored_hash_hex.size() + c.nonce_hex.size();
    std::string out;
    out.reserve(estimate);
    json::Writer writer = json::Writer::pretty(out);
    json::write(writer, manifest);
    return out;
}

JsonResult<ReleaseManifest> parse_release_manifest_json(json::Reader& reader) {
    return json::read_one<ReleaseManifest>(reader);
}

JsonResult<ReleaseManifest> release_manifest_from_json_bytes(base::ByteView bytes) {
    return json::read_document<ReleaseManifest>(bytes);
}

// ---- Entries

void serialize_manifest_file_entry_json(const ManifestFileEntry& entry, json::Writer& writer) {
    json::write(writer, entry);
}

void serialize_manifest_chunk_entry_json(const ManifestChunkEntry& entry, json::Writer& writer) {
    json::write(writer, entry);
}

JsonResult<ManifestFileEntry> parse_manifest_file_entry_json(json::Reader& reader) {
    return json::read_one<ManifestFileEntry>(reader);
}

JsonResult<ManifestChunkEntry> parse_manifest_chunk_entry_json(json::Reader& reader) {
    return json::read_one<ManifestChunkEntry>(reader);
}

JsonResult<std::vector<ManifestFileEntry>> parse_manifest_file_entries_json(json::Reader& reader) {
    return json::read_one<std::vector<ManifestFileEntry>>(reader);
}

JsonResult<std::vector<ManifestChunkEntry>> parse_manifest_chunk_entries_json(json::Reader& reader) {
    return json::read_one<std::vector<ManifestChunkEntry>>(reader);
}

// Gives the field's place in the schema counted from 1, so file_id is 1 and content_hash_hex is 9.
// An unknown key gives an empty optional, and 0 is not returned.
std::optional<std::size_t> manifest_file_entry_field(std::string_view key) {
    auto index = json::field_index<ManifestFileEntry>(key);
    if (!index) return std::nullopt;
    return *index + 1;
}

// Counts from 1 as for file entries: chunk_index is 1 and nonce_hex is 9.
std::optional<std::size_t> manifest_chunk_entry_field(std::string_view key) {
    auto index = json::field_index<ManifestChunkEntry>(key);
    if (!index) return std::nullopt;
    return *index + 1;
}

// ---- WrappedDek

void serialize_wrapped_dek_json(const WrappedDek& dek, json::Writer& writer) { json::write(writer, dek); }

JsonResult<WrappedDek> parse_wrapped_dek_json(json::Reader& reader) { return json::read_one<WrappedDek>(reader); }

// Reads the key where it may be absent, giving an optional inside the result: a parse error and a
// missing key remain distinct.
JsonResult<std::optional<WrappedDek>> parse_optional_wrapped_dek_json(json::Reader& reader) {
    return json::read_one<std::optional<WrappedDek>>(reader);
}

nlohmann::json wrapped_dek_to_json_value(const WrappedDek& dek) {
    // A list of pairs that each start with a string becomes a JSON object. The keys repeat those
    // of the WrappedDek schema, so a renamed field must be changed in both places.
    return nlohmann::json{
        {"key_version", dek.key_version},
        {"nonce_hex", dek.nonce_hex},
        {"ciphertext_hex", dek.ciphertext_hex},
    };
}

}  // namespace quorvel::format
