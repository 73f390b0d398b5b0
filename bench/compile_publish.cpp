// Compiles a synthetic game build into a container with the compile command's
// settings (4 MiB chunks, zstd level 3, encrypted, key wrapped, signed), then
// publishes it into an empty chunk store, publishes it again over the full
// store, and publishes it with one worker, printing MB/s and the peak memory
// of each phase. Run it on a tmpfs folder:
//   bench_compile_publish [work folder, default /dev/shm/quorvel-bench-publish] [MiB, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "measure.hpp"
#include "quorvel/base/allocator.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/compiler/compile.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/format/dek.hpp"
#include "synthetic_build.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::bench;

namespace {

struct Phase {
    double seconds = 0;
    double peak_mib = 0;
};

template <typename Work>
Phase measure(Work&& work) {
    // The reset comes first so that a phase does not report the higher peak of an earlier one. The
    // braced result is evaluated left to right, so the clock is read before the memory figure.
    reset_peak_memory();
    auto start = Clock::now();
    work();
    return {seconds_since(start), peak_memory_mib()};
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    // Exiting here skips the cleanup at the end of main, so a failed run leaves its work folder
    // behind.
    std::exit(1);
}

compiler::PublishResult publish(const fs::path& container, const fs::path& root, std::size_t workers) {
    auto published = compiler::publish_release(container, root, workers);
    if (!published) die("publish failed: " + published.error().message());
    return std::move(*published);
}

}  // namespace

int main(int argc, char** argv) {
    base::release_large_blocks_promptly();  // as the launcher does
    const fs::path work = argc > 1 ? argv[1] : "/dev/shm/quorvel-bench-publish";
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    // Everything in the work folder is deleted now and again at the end, so the argument must name
    // a folder that holds nothing else.
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path build = work / "build", container = work / "compiled-packages" / "synthetic_1-0.qvl";

    // The shift turns MiB into bytes: 1024 becomes 1073741824.
    auto summary = bench::generate_synthetic_build(build, {.total_bytes = mib << 20});
    std::printf("synthetic build: %llu files, %.1f MiB; %zu workers\n", static_cast<unsigned long long>(summary.files),
                static_cast<double>(summary.bytes) / 1048576.0, base::default_worker_count());

    auto signing_key = base::Ed25519SigningKey::generate();
    compiler::CompileOptions options;
    options.input_dir = build;
    options.output_path = container;
    options.game_id = "synthetic";
    options.release_id = "1-0";
    options.key_wrap = format::KeyWrap{format::generate_random_key(), "kek-local-v1"};
    // The options hold only a pointer, so the key must stay alive until compiling is done.
    options.signing_key = &signing_key;
    options.chunk_size = 4194304;
    options.compression_level = 3;
    options.compress = true;

    // These are filled inside the lambda because measure returns nothing but the time and the
    // peak.
    std::uint64_t stored = 0;
    std::size_t chunks = 0;
    Phase compile = measure([&] {
        auto compiled = compiler::compile_build_dir(options);
        if (!compiled) die("compile failed: " + compiled.error().message());
        stored = compiled->write_summary.manifest.total_stored_size;
        chunks = compiled->write_summary.manifest.chunk_count;
    });
    // The order of the phases matters. The container must exist first, and the second publish
    // measures a full store only because it reuses the folder this one fills. The single-worker
    // run gets a folder of its own so that it starts empty again.
    Phase fresh = measure([&] { publish(container, work / "r2-staging", 0); });
    Phase again = measure([&] { publish(container, work / "r2-staging", 0); });
    Phase single = measure([&] { publish(container, work / "r2-staging-single", 1); });

    std::printf("container: %zu chunks, %.1f MiB stored\n\n", chunks, static_cast<double>(stored) / 1048576.0);
    std::printf("%-36s %10s %10s %12s\n", "phase", "seconds", "MB/s", "peak MiB");
    // The byte count is passed in because the phases differ: compiling is rated by the build's
    // size, publishing by the container's stored size. The repeated publish is also rated by all
    // stored bytes, even though their chunks are already present.
    auto row = [](const char* name, const Phase& phase, std::uint64_t bytes) {
        std::printf("%-36s %10.3f %10.0f %12.1f\n", name, phase.seconds, mb_per_s(bytes, phase.seconds),
                    phase.peak_mib);
    };
    row("compile (build bytes)", compile, summary.bytes);
    row("publish, empty store (stored bytes)", fresh, stored);
    row("publish, all chunks present", again, stored);
    row("publish, empty store, 1 worker", single, stored);
    fs::remove_all(work);
}
