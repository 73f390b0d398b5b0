// Installs, updates and plays a synthetic game build through the shared chunk
// store, printing MB/s (of the build's plain bytes), the peak memory and the
// bytes written of each phase:
//   - apply a release manifest to a game not installed (every chunk read from
//     the store, checked, decrypted, decompressed, every file hashed),
//   - collect the chunks the installed release can give (every installed
//     file hashed),
//   - apply it again (every chunk taken from the installed files),
//   - a play session (the release materialised into a session folder, a game
//     that exits at once, the folder removed),
//   - extracting the container, for comparison,
//   - installing from the container file (its signature checked beside the
//     extraction), and the same container refused for an untrusted signer,
//     beside the check alone: a refusal stops the extraction, so it should
//     cost about the check's time, not the install's.
// Run it on a tmpfs folder:
//   bench_runtime_pipeline [work folder, default /dev/shm/quorvel-bench-runtime] [MiB, default 2048]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "collect.hpp"
#include "measure.hpp"
#include "quorvel/base/allocator.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/writer.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/session.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/updater/apply.hpp"
#include "quorvel/updater/chunk_sources.hpp"
#include "synthetic_build.hpp"
#include "write_options.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::bench;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

struct Phase {
    const char* name;
    double seconds;
    double peak;
    double written;  // MiB handed to write()
};

}  // namespace

int main(int argc, char** argv) {
    base::release_large_blocks_promptly();  // as the launcher does
    fs::path work = argc > 1 ? argv[1] : "/dev/shm/quorvel-bench-runtime";
    std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path build = work / "build", container = work / "game.qvl", store = work / "shared-chunks",
                   root = work / "QuorvelRuntime", extracted = work / "extracted",
                   container_root = work / "ContainerRuntime";

    auto summary = bench::generate_synthetic_build(build, {.total_bytes = mib << 20});
    const fs::path launcher = build / "SyntheticNovel-1.0-pc" / "SyntheticNovel.sh";
    if (!base::write_file(launcher, base::as_bytes("#!/bin/sh\nexit 0\n"))) fail("cannot write the launcher");
    std::printf("synthetic build: %llu files, %.1f MiB; %zu workers, 4 MiB chunks, zstd level 3, encrypted\n",
                static_cast<unsigned long long>(summary.files), static_cast<double>(summary.bytes) / 1048576.0,
                base::default_worker_count());

    auto signing_key = base::Ed25519SigningKey::generate();
    auto options =
        bench::synthetic_write_options(signing_key, "linux-x86_64", "SyntheticNovel-1.0-pc/SyntheticNovel.sh");
    const base::Key32 kek = options.key_wrap->kek;
    auto written = format::write_container(collect_files(build), options, container);
    if (!written) fail("write failed: " + written.error().message());

    // The store as the publisher leaves it: one file per stored chunk.
    auto reader = format::open_container(container);
    if (!reader) fail("open failed: " + reader.error().message());
    fs::create_directories(store);
    for (const auto& record : reader->chunks) {
        auto stored = format::read_stored_chunk(*reader, record.chunk_index);
        if (!stored || !base::write_file(store / (format::digest_to_hex(record.stored_hash) + ".chunk"), *stored))
            fail("cannot fill the store");
    }
    const auto& block = *reader->authentication;
    const base::Key32& key = *written->data_key;

    std::vector<Phase> phases;
    auto run = [&](const char* name, auto&& body) {
        reset_peak_memory();
        const std::uint64_t written_before = bytes_written();
        auto start = Clock::now();
        body();
        phases.push_back({name, seconds_since(start), peak_memory_mib(),
                          static_cast<double>(bytes_written() - written_before) / 1048576.0});
    };

    run("apply manifest (store)", [&] {
        auto applied = updater::apply_release_manifest(root, block, store, {.data_key = &key});
        if (!applied) fail("apply failed: " + applied.error().message());
    });
    run("collect local chunks", [&] {
        auto state = runtime::read_installation_state(root, "synthetic-novel");
        if (!state) fail("no state: " + state.error().message());
        auto local = updater::collect_local_chunks(root, &*state, &block.manifest, nullptr);
        if (local.size() == 0) fail("nothing collected");
    });
    run("apply again (installed)", [&] {
        auto applied = updater::apply_release_manifest(root, block, store, {.data_key = &key});
        if (!applied) fail("apply failed: " + applied.error().message());
        if (applied->plan.reusable_chunk_count != block.manifest.chunks.size()) fail("nothing reused");
    });
    runtime::remove_installation_runtime(root);
    run("play session", [&] {
        auto report = runtime::launch_session(root, "synthetic-novel", store, &key, {}, nullptr);
        if (!report) fail("session failed: " + report.error().message());
        if (report->exit_code != 0) fail("the game failed: " + report->stderr);
    });
    run("extract container", [&] {
        auto files = format::extract_container(*reader, extracted, &key);
        if (!files) fail("extract failed: " + files.error().message());
    });
    fs::remove_all(extracted);
    run("container signature check", [&] {
        auto sections = format::open_container_sections(container);
        if (!sections) fail("open failed: " + sections.error().message());
        auto block = format::read_verified_authentication(*sections, signing_key.public_key());
        if (!block) fail("check failed: " + block.error().message());
    });
    run("install from container", [&] {
        auto state = runtime::install_container(container_root, container, signing_key.public_key(), kek);
        if (!state) fail("install failed: " + state.error().message());
    });
    fs::remove_all(container_root);
    const auto untrusted = base::Ed25519SigningKey::generate();
    run("install refused (signer)", [&] {
        auto state = runtime::install_container(container_root, container, untrusted.public_key(), kek);
        if (state) fail("an untrusted container was installed");
    });

    std::printf("\n%-28s %10s %10s %12s %12s\n", "phase", "seconds", "MB/s", "peak MiB", "written MiB");
    for (const auto& p : phases)
        std::printf("%-28s %10.3f %10.0f %12.1f %12.1f\n", p.name, p.seconds,
                    static_cast<double>(summary.bytes) / 1e6 / p.seconds, p.peak, p.written);
    fs::remove_all(work);
}
