#include "quorvel/compiler/compile.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "quorvel/base/run_memory.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "walked.hpp"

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

// The walk's lists are made in `memory`, which the compile keeps for the
// writer's.
CompilerResult<PreparedBuild> prepare_in(const std::filesystem::path& input_dir,
                                         std::optional<std::string_view> platform, std::size_t workers,
                                         std::pmr::memory_resource& memory) {
    // One worker is this thread alone.
    std::optional<base::WorkerPool> threads;
    if (workers != 1) threads.emplace(workers, "qv-walk");
    base::WorkerPool* pool = threads ? &*threads : nullptr;
    auto detection = walked::start_detection(input_dir);
    if (!detection) return std::unexpected(std::move(detection.error()));
    const auto walk = walk_tree(detection->effective_root, pool, &memory);

    // The three read the same walk and nothing of each other: detection on
    // this thread while the files are opened and the collection is made
    // beside it. The collection is kept only when validation passes.
    std::pmr::vector<walked::FileFinding> findings(&memory);
    CompilerResult<std::vector<format::CollectedFile>> files;
    auto detect = [&] { walked::detect(*detection, walk, platform); };
    auto examine = [&] { findings = walked::examine_files(walk, pool, &memory); };
    auto collect = [&] { files = walked::collect(walk, pool, &memory); };
    if (pool != nullptr) {
        base::run_together(*pool, detect, examine, collect);
    } else {
        detect();
        examine();
        collect();
    }

    auto validation = walked::validate(*detection, platform, walk, findings, &memory);
    if (!validation) return std::unexpected(std::move(validation.error()));
    if (!files) return std::unexpected(std::move(files.error()));

    return PreparedBuild{std::move(*detection), std::move(*validation), std::move(*files)};
}

}  // namespace

CompilerResult<PreparedBuild> prepare_build_dir(const std::filesystem::path& input_dir,
                                                std::optional<std::string_view> platform, std::size_t workers) {
    base::RunMemory memory;
    return prepare_in(input_dir, platform, workers, memory);
}

CompilerResult<CompileSummary> compile_build_dir(const CompileOptions& options) {
    // A missing key is the caller's bug; finding it after the whole payload
    // has been written would waste the compile.
    if (options.signing_key == nullptr) throw std::invalid_argument("compile_build_dir: signing_key is required");
    // The walk's lists are freed as the writer's are made: the writer makes
    // its own in the pages they leave.
    base::RunMemory memory;

    auto prepared = prepare_in(options.input_dir, options.platform, options.workers, memory);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    auto& [detection, validation, files] = *prepared;

    auto written =
        format::write_container(std::move(files), write_options(options, detection), options.output_path, memory);
    if (!written) return std::unexpected(compiler_error::Format{std::move(written.error())});

    return CompileSummary{
        .detection = std::move(detection),
        .validation_report = std::move(validation),
        .write_summary = std::move(*written),
    };
}

}  // namespace quorvel::compiler
