#pragma once
// The container writer: turns a list of collected files into one complete,
// signed container file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format {

struct KeyWrap {
    base::Key32 kek;
    std::string key_version;
};

// Everything the writer needs besides the files. Owned by the caller.
struct ContainerWriteOptions {
    std::string game_id;
    std::string release_id;
    std::string build_id;
    std::string game_name;
    EngineInfo engine;
    std::string platform;
    std::string architecture;
    std::string entry_point;
    std::string created_at;
    std::optional<KeyWrap> key_wrap;
    const base::Ed25519SigningKey* signing_key = nullptr;  // borrowed; required
    std::map<std::string, std::string> extra;
    std::uint32_t chunk_size = 0;
    std::int32_t compression_level = 0;
    bool compress = false;
    bool unencrypted = false;
    std::optional<base::Key32> data_key;
    // Worker threads for the chunk work; 0 picks the hardware's count. The
    // bytes written do not depend on it (but for the random nonces).
    std::size_t workers = 0;
};

struct ContainerWriteSummary {
    std::filesystem::path path;
    ReleaseManifest manifest;
    base::Digest root_hash{};
    std::uint64_t container_bytes = 0;
    std::optional<base::Key32> data_key;  // present exactly when encrypted
};

Result<ContainerWriteSummary> write_container(std::vector<CollectedFile> files, const ContainerWriteOptions& options,
                                              const std::filesystem::path& output);
// The same, its lists and sections made in `memory`, which the caller keeps
// beyond it (a compile's RunMemory, where the walk's lists were made before);
// the first form makes a RunMemory of its own. Nothing it returns is in
// `memory`.
Result<ContainerWriteSummary> write_container(std::vector<CollectedFile> files, const ContainerWriteOptions& options,
                                              const std::filesystem::path& output, std::pmr::memory_resource& memory);

}  // namespace quorvel::format
