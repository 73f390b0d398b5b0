#pragma once
// The compile command's job: an exported build folder packaged into a signed,
// compressed and encrypted container under "compiled-packages" in the data
// root, published as a release tree with its chunk files under "r2-staging",
// and the facts the page needs to register and upload the release.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/json/schema.hpp"
#include "quorvel/json/value.hpp"

namespace quorvel::launcher {

// Every compiled container is cut into 4 MiB chunks and compressed at zstd
// level 3.
inline constexpr std::uint32_t kCompileChunkSize = 4194304;
inline constexpr std::int32_t kCompileCompressionLevel = 3;

struct CompileJobInput {
    std::string input_dir;
    std::string game_id;
    std::string release_id;
    std::optional<std::string> game_name;
    std::filesystem::path data_root;
    base::Ed25519SigningKey signing_key;
    base::Key32 kek;
    std::string key_version;
};

struct CompileResult {
    std::string qvl_path;
    std::string manifest_path;
    std::string package_root_hash_hex;
    std::uint64_t container_bytes = 0;
    std::uint64_t original_bytes = 0;
    std::uint32_t file_count = 0;
    std::uint32_t chunk_count = 0;
    std::string entry_point;
    std::string renpy_version;
    std::string platform;
    nlohmann::json signed_manifest_envelope;  // the published "manifest.json", keys sorted
};

// "compiled-packages/<game>_<release>.qvl", the ids in their safe forms.
std::filesystem::path compiled_container_path(const std::filesystem::path& data_root, std::string_view game_id,
                                              std::string_view release_id);

// Fails with the text of the first failure: the file system's, the
// packager's (format_compiler_error) or the JSON reader's. Nothing written
// before a failure is removed.
std::expected<CompileResult, std::string> compile_job(const CompileJobInput& input);

}  // namespace quorvel::launcher

template <>
struct quorvel::json::Schema<quorvel::launcher::CompileResult> {
    using R = quorvel::launcher::CompileResult;
    static constexpr std::string_view name = "CompileResult";
    static constexpr auto fields = std::tuple{
        json::field("qvl_path", &R::qvl_path),
        json::field("manifest_path", &R::manifest_path),
        json::field("package_root_hash_hex", &R::package_root_hash_hex),
        json::field("container_bytes", &R::container_bytes),
        json::field("original_bytes", &R::original_bytes),
        json::field("file_count", &R::file_count),
        json::field("chunk_count", &R::chunk_count),
        json::field("entry_point", &R::entry_point),
        json::field("renpy_version", &R::renpy_version),
        json::field("platform", &R::platform),
        json::field("signed_manifest_envelope", &R::signed_manifest_envelope),
    };
};
