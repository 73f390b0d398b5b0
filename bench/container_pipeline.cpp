// Writes, opens and verifies, and extracts a container of a synthetic game
// build, and in the same run creates and extracts a tar archive compressed by
// zstd -3 -T0 of the same folder, printing MB/s, the ratios and the peak
// memory of each phase. Run it on a tmpfs folder:
//   bench_container_pipeline [work folder, default /dev/shm/quorvel-bench] [MiB, default 2048]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "collect.hpp"
#include "measure.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/writer.hpp"
#include "synthetic_build.hpp"
#include "write_options.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::bench;

namespace {

// Returns wall time, which includes starting the shell. A nonzero status ends the whole program,
// so no row is printed for a command that failed and the work folder stays on disk.
double run_shell(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? argv[1] : "/dev/shm/quorvel-bench";
    std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    // Everything under the work folder is deleted here and again at the end, so the first argument
    // must name a folder kept for this benchmark alone.
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path build = work / "build", container = work / "game.qvl", extracted = work / "extracted",
                   tarball = work / "game.tar.zst", untarred = work / "untarred";

    // The size argument is in MiB: the default 2048 shifted left by 20 gives 2,147,483,648 bytes.
    auto summary = bench::generate_synthetic_build(build, {.total_bytes = mib << 20});
    std::printf("synthetic build: %llu files, %.1f MiB; %zu workers, 4 MiB chunks, zstd level 3\n",
                static_cast<unsigned long long>(summary.files), static_cast<double>(summary.bytes) / 1048576.0,
                base::default_worker_count());

    auto signing_key = base::Ed25519SigningKey::generate();
    auto options =
        bench::synthetic_write_options(signing_key, "windows-x86_64", "SyntheticNovel-1.0-pc/SyntheticNovel.exe");

    // The peak is a high-water mark, so it is reset before each phase and read before the next
    // reset; otherwise a later phase would show the largest value of an earlier one.
    reset_peak_memory();
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    // Listing the folder happens inside the timed call, so the write time covers the walk of the
    // tree as well, as tar's does.
    auto written = format::write_container(collect_files(build), options, container);
    double write_s = seconds_since(start);
    // Processor time over wall time gives the average number of busy cores: 12 CPU seconds in 3
    // seconds of wall time is 4.0.
    double write_cores = (cpu_seconds() - cpu_start) / write_s;
    double write_peak = peak_memory_mib();
    if (!written) {
        std::fprintf(stderr, "write failed: %s\n", written.error().message().c_str());
        return 1;
    }

    reset_peak_memory();
    start = Clock::now();
    auto reader = format::open_container(container);
    // The check uses the public half of the key generated for this run. The order of the two
    // conditions matters, because the reader may be dereferenced only once opening has succeeded.
    if (!reader || !format::verify_container_authentication(*reader, signing_key.public_key())) {
        std::fprintf(stderr, "open or verify failed\n");
        return 1;
    }
    double open_s = seconds_since(start);

    reset_peak_memory();
    start = Clock::now();
    cpu_start = cpu_seconds();
    // The data key comes straight from the result of the write, so the write options must produce
    // an encrypted container for there to be a key to dereference.
    auto files = format::extract_container(*reader, extracted, &*written->data_key);
    double extract_s = seconds_since(start);
    double extract_cores = (cpu_seconds() - cpu_start) / extract_s;
    double extract_peak = peak_memory_mib();
    if (!files) {
        std::fprintf(stderr, "extract failed: %s\n", files.error().message().c_str());
        return 1;
    }

    double tar_s = run_shell("tar -C '" + build.string() + "' -cf - . | zstd -3 -T0 -q -o '" + tarball.string() + "'");
    // tar -C changes into the folder and does not create it, so it has to exist before the command
    // runs.
    fs::create_directories(untarred);
    double untar_s = run_shell("zstd -d -q -c '" + tarball.string() + "' | tar -C '" + untarred.string() + "' -xf -");

    const auto bytes = summary.bytes;
    std::printf("\n%-28s %10s %10s %12s %8s\n", "phase", "seconds", "MB/s", "peak MiB", "cores");
    // Every rate divides the uncompressed size of the build by the time, for extraction too, so
    // the rows compare directly whatever the compression ratio.
    std::printf("%-28s %10.3f %10.0f %12.1f %8.1f\n", "write container", write_s, mb_per_s(bytes, write_s), write_peak,
                write_cores);
    std::printf("%-28s %10.3f %10s %12s\n", "open + verify signature", open_s, "-", "-");
    std::printf("%-28s %10.3f %10.0f %12.1f %8.1f\n", "extract container", extract_s, mb_per_s(bytes, extract_s),
                extract_peak, extract_cores);
    std::printf("%-28s %10.3f %10.0f\n", "tar | zstd -3 -T0", tar_s, mb_per_s(bytes, tar_s));
    std::printf("%-28s %10.3f %10.0f\n", "zstd -d | tar -x", untar_s, mb_per_s(bytes, untar_s));
    // The tar side is the numerator, so a value above 1 means the container is faster: 6 s for tar
    // against 3 s for the container prints 2.00x.
    std::printf("\nwrite / tar+zstd: %.2fx    extract / untar: %.2fx\n", tar_s / write_s, untar_s / extract_s);
    std::printf("container %.1f MiB, tar.zst %.1f MiB\n", static_cast<double>(written->container_bytes) / 1048576.0,
                static_cast<double>(fs::file_size(tarball)) / 1048576.0);
    fs::remove_all(work);
}
