// Detection, validation and collection of a synthetic exported build. Each is
// one walk of the tree; together they read only names, the engine's version
// file, the top-level executables, one byte of every file (validation) and
// the first four bytes of files whose extension says nothing. The compile's
// walk is the three as compile_build_dir runs them, from one walk of the
// folder (prepare_build_dir), over 25,000 files of 100 bytes on tmpfs
// (/dev/shm, or the temporary folder without it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quorvel/compiler/collection.hpp"
#include "quorvel/compiler/compile.hpp"
#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/validation.hpp"
#include "synthetic_build.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

class SyntheticFolder {
public:
    SyntheticFolder() : root_(fs::temp_directory_path() / ("quorvel-bench-scan-" + std::to_string(::getpid()))) {
        summary_ = bench::generate_synthetic_build(root_, {.total_bytes = std::uint64_t{64} << 20});
    }
    ~SyntheticFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    std::uint64_t files() const { return summary_.files; }

private:
    fs::path root_;
    bench::SyntheticBuildSummary summary_;
};

class TinyFolder {
public:
    TinyFolder() {
        const fs::path shm = "/dev/shm";
        root_ = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                ("quorvel-bench-walk-" + std::to_string(::getpid()));
        files_ = bench::generate_tiny_tree(root_, 25000, 100).files;
        bench::add_launcher_and_engine(root_);
    }
    ~TinyFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    std::uint64_t files() const { return files_; }

private:
    fs::path root_;
    std::uint64_t files_ = 0;
};

const SyntheticFolder& folder() {
    static SyntheticFolder instance;
    return instance;
}

compiler::DetectionReport detected() {
    auto report = compiler::detect_build_dir(folder().root());
    if (!report) throw std::runtime_error(report.error().message());
    return *report;
}

void BM_DetectBuildDir(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(compiler::detect_build_dir(folder().root()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folder().files()));
}

void BM_ValidateDistribution(benchmark::State& state) {
    auto report = detected();
    for (auto _ : state) benchmark::DoNotOptimize(compiler::validate_distribution(report));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folder().files()));
}

void BM_CollectBuildFiles(benchmark::State& state) {
    auto report = detected();
    for (auto _ : state) benchmark::DoNotOptimize(compiler::collect_build_files(report));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folder().files()));
}

void BM_CompileWalkTinyTree(benchmark::State& state) {
    static TinyFolder tiny;
    for (auto _ : state) {
        auto prepared = compiler::prepare_build_dir(tiny.root(), std::nullopt);
        if (!prepared) throw std::runtime_error(compiler::format_compiler_error(prepared.error()));
        benchmark::DoNotOptimize(prepared->files.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tiny.files()));
}

}  // namespace

BENCHMARK(BM_CompileWalkTinyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectBuildDir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateDistribution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectBuildFiles)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
