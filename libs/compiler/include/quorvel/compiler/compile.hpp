#pragma once
// Compiling a build folder: detection, validation and collection of an
// exported Ren'Py build, then one signed container written from the files,
// its identifiers and engine facts taken from the caller or from what was
// detected.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/error.hpp"
#include "quorvel/compiler/issues.hpp"
#include "quorvel/format/writer.hpp"

namespace quorvel::compiler {

// The caller's request. Absent options take the detected or derived default.
struct CompileOptions {
    std::filesystem::path input_dir;
    std::filesystem::path output_path;  // written over when it exists
    std::string game_id;
    std::string release_id;
    std::optional<std::string> build_id;  // default "build_<game_id>_<release_id>"
    std::optional<std::string> game_name;
    // Also the platform hint of detection and the target of validation.
    std::optional<std::string> platform;
    std::optional<std::string> entry_point;
    std::optional<std::string> created_at;  // default: now, RFC 3339 UTC
    std::optional<format::KeyWrap> key_wrap;
    const base::Ed25519SigningKey* signing_key = nullptr;  // borrowed; required
    std::uint32_t chunk_size = 0;
    std::int32_t compression_level = 0;
    bool compress = false;
    bool unencrypted = false;
    std::optional<base::Key32> data_key;  // absent: a fresh random key
    // Worker threads of the folder's walk and of the container writer; 0
    // picks the hardware's count.
    std::size_t workers = 0;
};

// What a compile learns of the folder before it writes.
struct PreparedBuild {
    DetectionReport detection;
    ValidationReport validation_report;  // passed, with the warnings if any
    std::vector<format::CollectedFile> files;
};

// Detection, validation and collection from one walk of the folder, on
// `workers` threads (0: the hardware's count): the same reports, files,
// failures and first failure as the three called one after the other. The
// platform is detection's hint and validation's target. Fails with
// InputNotDirectory, Validation or Walk.
CompilerResult<PreparedBuild> prepare_build_dir(const std::filesystem::path& input_dir,
                                                std::optional<std::string_view> platform, std::size_t workers = 0);

struct CompileSummary {
    DetectionReport detection;
    ValidationReport validation_report;  // passed, with the warnings if any
    format::ContainerWriteSummary write_summary;
};

// Blocks for the whole compile. Fails with InputNotDirectory (detection),
// Validation (no file is written), Walk (collection) or Format (the container
// writer's refusal or I/O failure).
CompilerResult<CompileSummary> compile_build_dir(const CompileOptions& options);

}  // namespace quorvel::compiler
