/*
 * Describes each record as a constant tuple of JSON keys paired with member pointers, which the
 * generic JSON code looks up by the record's type. Nested records are reached through their own
 * specialisations: the authentication block holds a manifest, and the manifest holds the lists of
 * files and chunks. A specialisation has to be visible before code that would instantiate the
 * template for that record, so sources that read or write these types include this header first.
 * Renaming a key or moving a field here changes the JSON, but not the bytes that are signed.
 */
#pragma once
// The schemas of the release-manifest records: each record's name in messages
// and its fields in declaration order, the one description that drives their
// JSON reading and writing.

#include <string_view>
#include <tuple>

#include "quorvel/format/records.hpp"
#include "quorvel/json/schema.hpp"

namespace quorvel::json {

template <>
struct Schema<format::WrappedDek> {
    using R = format::WrappedDek;
    static constexpr std::string_view name = "WrappedDek";
    // wrapped_dek_to_json_value spells out these same three keys by hand and does not follow a
    // change made here.
    static constexpr auto fields = std::tuple{
        field("key_version", &R::key_version),
        field("nonce_hex", &R::nonce_hex),
        field("ciphertext_hex", &R::ciphertext_hex),
    };
};

template <>
struct Schema<format::ManifestFileEntry> {
    using R = format::ManifestFileEntry;
    static constexpr std::string_view name = "ManifestFileEntry";
    // The position of a field matters beyond the output order: manifest_file_entry_field returns
    // it plus one, so inserting a field shifts the numbers of those after it.
    static constexpr auto fields = std::tuple{
        field("file_id", &R::file_id),
        field("path", &R::path),
        field("category", &R::category),
        field("executable", &R::executable),
        field("original_size", &R::original_size),
        field("compressed_size", &R::compressed_size),
        field("first_chunk_index", &R::first_chunk_index),
        field("chunk_count", &R::chunk_count),
        field("content_hash_hex", &R::content_hash_hex),
    };
};

template <>
struct Schema<format::ManifestChunkEntry> {
    using R = format::ManifestChunkEntry;
    static constexpr std::string_view name = "ManifestChunkEntry";
    // Here too the positions are visible to callers, through manifest_chunk_entry_field.
    // compression and encryption are plain numbers in the record, not words as a file's category
    // is.
    static constexpr auto fields = std::tuple{
        field("chunk_index", &R::chunk_index),
        field("file_id", &R::file_id),
        field("content_id", &R::content_id),
        field("stored_hash_hex", &R::stored_hash_hex),
        field("uncompressed_size", &R::uncompressed_size),
        field("stored_size", &R::stored_size),
        field("compression", &R::compression),
        field("encryption", &R::encryption),
        field("nonce_hex", &R::nonce_hex),
    };
};

template <>
struct Schema<format::ReleaseManifest> {
    using R = format::ReleaseManifest;
    static constexpr std::string_view name = "ReleaseManifest";
    // wrapped_dek is left out of the text when it has no value. The counts and totals are stored
    // fields of their own, not derived from the lists while writing. The signing message has its
    // own order, with created_at ahead of the counts, so this order can differ from it.
    static constexpr auto fields = std::tuple{
        field("manifest_version", &R::manifest_version),
        field("game_id", &R::game_id),
        field("release_id", &R::release_id),
        field("build_id", &R::build_id),
        field("game_name", &R::game_name),
        field("platform", &R::platform),
        field("architecture", &R::architecture),
        field("entry_point", &R::entry_point),
        field("package_root_hash_hex", &R::package_root_hash_hex),
        field("file_count", &R::file_count),
        field("chunk_count", &R::chunk_count),
        field("total_original_size", &R::total_original_size),
        field("total_stored_size", &R::total_stored_size),
        field("created_at", &R::created_at),
        field("wrapped_dek", &R::wrapped_dek, WhenAbsent::omit),
        field("files", &R::files),
        field("chunks", &R::chunks),
    };
};

template <>
struct Schema<format::AuthenticationBlock> {
    using R = format::AuthenticationBlock;
    static constexpr std::string_view name = "AuthenticationBlock";
    // The manifest is nested as a whole object beside its signature, and its fields follow the
    // ReleaseManifest schema above.
    static constexpr auto fields = std::tuple{
        field("algorithm", &R::algorithm),
        field("signer_public_key_hex", &R::signer_public_key_hex),
        field("signature_hex", &R::signature_hex),
        field("manifest", &R::manifest),
    };
};

template <>
struct Schema<format::WorkerEnvelope> {
    using R = format::WorkerEnvelope;
    static constexpr std::string_view name = "WorkerEnvelope";
    // A single field still makes a tuple, so the envelope is handled in the same way as the larger
    // records.
    static constexpr auto fields = std::tuple{field("manifest", &R::manifest)};
};

}  // namespace quorvel::json
