#pragma once
// The records that describe a container and a release: the container's public
// metadata, the wrapped data key, and the release manifest with its file and
// chunk entries, signed block and unsigned envelope. Plain owned values; their
// binary, CBOR and JSON forms live beside them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/format/kinds.hpp"

namespace quorvel::format {

// A release's 32-byte data-encryption key sealed under a key-encryption key.
struct WrappedDek {
    std::string key_version;
    std::string nonce_hex;       // 24 bytes
    std::string ciphertext_hex;  // 32 key bytes and the 16-byte tag

    friend bool operator==(const WrappedDek&, const WrappedDek&) = default;
};

struct EngineInfo {
    std::string name;
    std::string version;
    std::optional<std::string> python_version;

    friend bool operator==(const EngineInfo&, const EngineInfo&) = default;
};

// The container's public metadata, stored as canonical CBOR.
struct ContainerMetadata {
    std::string format;
    std::string format_version;
    std::string game_id;
    std::string release_id;
    std::string game_name;
    EngineInfo engine;
    std::string platform;
    std::string architecture;
    std::string entry_point;
    std::string build_id;
    std::string compression;
    std::string encryption;
    std::uint32_t chunk_size = 0;
    std::string created_at;
    std::optional<WrappedDek> wrapped_dek;
    std::map<std::string, std::string> extra;  // ordered bytewise by key

    friend bool operator==(const ContainerMetadata&, const ContainerMetadata&) = default;
};

struct ManifestFileEntry {
    std::uint32_t file_id = 0;
    std::string path;
    std::string category;
    bool executable = false;
    std::uint64_t original_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t first_chunk_index = 0;
    std::uint32_t chunk_count = 0;
    std::string content_hash_hex;

    friend bool operator==(const ManifestFileEntry&, const ManifestFileEntry&) = default;
};

struct ManifestChunkEntry {
    std::uint32_t chunk_index = 0;
    std::uint32_t file_id = 0;
    std::string content_id;
    std::string stored_hash_hex;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t stored_size = 0;
    std::uint8_t compression = 0;
    std::uint8_t encryption = 0;
    std::string nonce_hex;

    friend bool operator==(const ManifestChunkEntry&, const ManifestChunkEntry&) = default;
};

struct ReleaseManifest {
    std::uint16_t manifest_version = 0;
    std::string game_id;
    std::string release_id;
    std::string build_id;
    std::string game_name;
    std::string platform;
    std::string architecture;
    std::string entry_point;
    std::string package_root_hash_hex;
    std::uint32_t file_count = 0;
    std::uint32_t chunk_count = 0;
    std::uint64_t total_original_size = 0;
    std::uint64_t total_stored_size = 0;
    std::string created_at;
    std::optional<WrappedDek> wrapped_dek;
    std::vector<ManifestFileEntry> files;
    std::vector<ManifestChunkEntry> chunks;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// A signed release manifest.
struct AuthenticationBlock {
    std::string algorithm;
    std::string signer_public_key_hex;
    std::string signature_hex;
    ReleaseManifest manifest;

    friend bool operator==(const AuthenticationBlock&, const AuthenticationBlock&) = default;
};

// An unsigned wrapper holding only a manifest.
struct WorkerEnvelope {
    ReleaseManifest manifest;

    friend bool operator==(const WorkerEnvelope&, const WorkerEnvelope&) = default;
};

// One input file of the container writer.
struct CollectedFile {
    std::string relative_path;  // '/'-separated; a normalized path
    std::filesystem::path absolute_path;
    FileCategory category = FileCategory::other;
    bool executable = false;

    friend bool operator==(const CollectedFile&, const CollectedFile&) = default;
};

}  // namespace quorvel::format
