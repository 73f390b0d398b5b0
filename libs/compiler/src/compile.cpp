#include "quorvel/compiler/compile.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "quorvel/base/time.hpp"
#include "quorvel/compiler/collection.hpp"
#include "quorvel/compiler/validation.hpp"

namespace quorvel::compiler {

namespace {

// The writer's options: each from the caller when given, else from the
// detection report or the derived default.
format::ContainerWriteOptions write_options(const CompileOptions& options, const DetectionReport& report) {
    return format::ContainerWriteOptions{
        .game_id = options.game_id,
        .release_id = options.release_id,
        .build_id = options.build_id.value_or(fmt::format("build_{}_{}", options.game_id, options.release_id)),
        .game_name = options.game_name.value_or(report.game_name_guess),
        .engine = {"renpy", report.renpy_version, report.python_version},
        .platform = options.platform.value_or(report.primary_platform),
        .architecture = report.architecture,
        .entry_point = options.entry_point.value_or(report.selected_entry_point.value_or("")),
        .created_at = options.created_at ? *options.created_at : base::utc_now_rfc3339(),
        .key_wrap = options.key_wrap,
        .signing_key = options.signing_key,
        .extra = {},
        .chunk_size = options.chunk_size,
        .compression_level = options.compression_level,
        .compress = options.compress,
        .unencrypted = options.unencrypted,
        .data_key = options.data_key,
        .workers = options.workers,
    };
}

}  // namespace

CompilerResult<CompileSummary> compile_build_dir(const CompileOptions& options) {
    // A missing key is the caller's bug; finding it after the whole payload
    // has been written would waste the compile.
    if (options.signing_key == nullptr) throw std::invalid_argument("compile_build_dir: signing_key is required");

    auto detection = detect_build_dir(options.input_dir, options.platform);
    if (!detection) return std::unexpected(std::move(detection.error()));

    auto validation = validate_distribution(*detection, options.platform);
    if (!validation) return std::unexpected(std::move(validation.error()));

    auto files = collect_build_files(*detection);
    if (!files) return std::unexpected(std::move(files.error()));

    auto written = format::write_container(std::move(*files), write_options(options, *detection), options.output_path);
    if (!written) return std::unexpected(compiler_error::Format{std::move(written.error())});

    return CompileSummary{
        .detection = std::move(*detection),
        .validation_report = std::move(*validation),
        .write_summary = std::move(*written),
    };
}

}  // namespace quorvel::compiler
