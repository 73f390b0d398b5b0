// The container and runtime pipelines beside the tools a user would otherwise
// pick, on the same tree in the same run, alternating (project first in even
// pairs, peer first in odd ones), at least three pairs each:
//   write     write_container               tar -cf - . | zstd -3 -T0
//   compile   compile_build_dir: detection, tar -cf - . | zstd -3 -T0
//             validation and collection of
//             the folder, then the writer
//   extract   open, extract with the        zstd -d | tar -x
//             signature checked beside
//   install   apply a manifest from the     zstd -d | tar -x
//             shared chunk store
//   play      a play session: materialise,  cp -r, then rm -rf
//             verify, run a game that
//             exits at once, remove
// on generated trees: a build of big files, a game-like mix of many small and
// a few big files, many tiny files, and (asked for alone) tiny files one to a
// folder; each on tmpfs and on disk.
// It prints min/median/max of each side and of the ratio project/peer (per
// pair), the project's peak resident memory and its minor page faults (the
// median run's, in thousands), the cores each side kept busy, and the
// format's compute floor of the phase (format_floor.hpp: the work the
// format fixes for the tree's bytes at this machine's per-core rates, which
// it measures, over the CPUs allowed) with the share of it the project's
// median time reaches.
//
//   bench_pipeline_peers [--tmpfs DIR] [--disk DIR] [--media tmpfs,disk]
//                        [--trees big,mix,tiny,spread] [--phases write,compile,extract,install,play]
//                        [--scale S] [--pairs N] [--big-mib M] [--mix-mib M] [--mix-files N]
//                        [--tiny-files N] [--spread-files N] [--workers N] [--peer on|off]
//
// Run it under `taskset -c 0,1` for two cores: the pipelines take their
// worker count from the CPUs the process may run on (or --workers). With
// --peer off only the project runs, for its peak memory at a worker count.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect.hpp"
#include "format_floor.hpp"
#include "measure.hpp"
#include "quorvel/base/allocator.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/compiler/compile.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/format/writer.hpp"
#include "quorvel/runtime/session.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/updater/apply.hpp"
#include "synthetic_build.hpp"
#include "write_options.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::bench;

namespace {

unsigned cpus_allowed() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&cpus));
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

struct Sample {
    double seconds = 0;
    double cores = 0;
    double peak_mib = 0;
    double start_mib = 0;  // resident when the run began: what the benchmark itself holds
    double minor_faults = 0;
};

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

Sample run_project(const std::function<void()>& work) {
    reset_peak_memory();
    const double start_mib = peak_memory_mib();
    const double cpu = cpu_seconds();
    const std::uint64_t faults = minor_faults();
    profile_on();
    const auto start = Clock::now();
    work();
    Sample s;
    s.seconds = seconds_since(start);
    profile_off();
    s.cores = (cpu_seconds() - cpu) / s.seconds;
    s.minor_faults = static_cast<double>(minor_faults() - faults);
    s.peak_mib = peak_memory_mib();
    s.start_mib = start_mib;
    return s;
}

Sample run_peer(const std::string& command) {
    const double cpu = children_cpu_seconds();
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) die("command failed: " + command);
    Sample s;
    s.seconds = seconds_since(start);
    s.cores = (children_cpu_seconds() - cpu) / s.seconds;
    return s;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void remove_if_there(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats stats_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

struct Row {
    std::string tree, medium, phase;
    std::uint64_t bytes = 0, files = 0;
    std::vector<Sample> project, peer;
    double floor_seconds = 0;  // the format's compute floor, 0 where there is none
};

// Runs `pairs` pairs, alternating which side goes first; each side's reset
// runs untimed before each of its runs.
bool with_peer = true;

Row alternate(int pairs, const std::function<void()>& reset_project, const std::function<void()>& project,
              const std::function<void()>& reset_peer, const std::string& peer) {
    Row row;
    for (int i = 0; i < pairs; ++i) {
        auto run_a = [&] {
            reset_project();
            row.project.push_back(run_project(project));
        };
        auto run_b = [&] {
            reset_peer();
            // Without the peer, its column repeats the project's time.
            row.peer.push_back(with_peer ? run_peer(peer) : row.project.back());
        };
        if (i % 2 == 0) {
            run_a();
            run_b();
        } else {
            run_b();
            run_a();
        }
    }
    return row;
}

void print_header() {
    std::printf("\n%-5s %-6s %-8s %9s %7s | %-22s | %-22s | %-17s | %7s %6s %5s %5s %6s | %6s %5s\n", "tree", "medium",
                "phase", "MiB", "files", "project s min/med/max", "peer s min/med/max", "ratio min/med/max", "peakMiB",
                "start", "cores", "peerc", "kflt", "floor", "share");
}

void print_row(const Row& r) {
    std::vector<double> p, q, ratio, cores, peer_cores, faults;
    double peak = 0, start = 0;
    for (std::size_t i = 0; i < r.project.size(); ++i) {
        start = std::max(start, r.project[i].start_mib);
        p.push_back(r.project[i].seconds);
        q.push_back(r.peer[i].seconds);
        ratio.push_back(r.project[i].seconds / r.peer[i].seconds);
        cores.push_back(r.project[i].cores);
        peer_cores.push_back(r.peer[i].cores);
        faults.push_back(r.project[i].minor_faults / 1000.0);
        peak = std::max(peak, r.project[i].peak_mib);
    }
    auto a = stats_of(p), b = stats_of(q), c = stats_of(ratio);
    std::printf(
        "%-5s %-6s %-8s %9.1f %7llu | %6.3f %6.3f %6.3f   | %6.3f %6.3f %6.3f   | %5.2f %5.2f %5.2f | %7.1f %6.1f "
        "%5.1f %5.1f %6.1f | %6.3f %4.0f%%\n",
        r.tree.c_str(), r.medium.c_str(), r.phase.c_str(), static_cast<double>(r.bytes) / 1048576.0,
        static_cast<unsigned long long>(r.files), a.min, a.median, a.max, b.min, b.median, b.max, c.min, c.median,
        c.max, peak, start, stats_of(cores).median, stats_of(peer_cores).median, stats_of(faults).median,
        r.floor_seconds, 100.0 * r.floor_seconds / a.median);
    std::fflush(stdout);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

bool wanted(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct Settings {
    std::map<std::string, fs::path> media = {{"tmpfs", "/dev/shm/quorvel-peers"}, {"disk", "/var/tmp/quorvel-peers"}};
    std::vector<std::string> medium_order = {"tmpfs", "disk"};
    std::vector<std::string> trees = {"big", "mix", "tiny"};
    std::vector<std::string> phases = {"write", "compile", "extract", "install", "play"};
    double scale = 1.0;
    int pairs = 3;
    std::size_t workers = 0;
    bool peer = true;
    std::uint64_t big_mib = 2048, mix_mib = 1638, mix_files = 20000, tiny_files = 25000, spread_files = 20000;
};

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) die("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--tmpfs") {
            s.media["tmpfs"] = value;
        } else if (flag == "--disk") {
            s.media["disk"] = value;
        } else if (flag == "--media") {
            s.medium_order = split(value);
        } else if (flag == "--trees") {
            s.trees = split(value);
        } else if (flag == "--phases") {
            s.phases = split(value);
        } else if (flag == "--scale") {
            s.scale = std::strtod(value.c_str(), nullptr);
        } else if (flag == "--pairs") {
            s.pairs = std::max(1, std::atoi(value.c_str()));
        } else if (flag == "--big-mib") {
            s.big_mib = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--mix-mib") {
            s.mix_mib = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--mix-files") {
            s.mix_files = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--workers") {
            s.workers = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--peer") {
            s.peer = value != "off";
        } else if (flag == "--tiny-files") {
            s.tiny_files = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--spread-files") {
            s.spread_files = std::strtoull(value.c_str(), nullptr, 10);
        } else {
            die("unknown option " + flag);
        }
    }
    return s;
}

std::uint64_t scaled(std::uint64_t value, double scale) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(value) * scale));
}

void run_tree(const Settings& s, const std::string& medium, const fs::path& base_dir, const std::string& tree) {
    const fs::path work = base_dir / tree;
    remove_if_there(work);
    const fs::path build = work / "build", out = work / "out", container = work / "game.qvl",
                   tarball = work / "game.tar.zst", store = work / "shared-chunks", play_root = work / "play-root",
                   install_root = out / "install-root", extracted = out / "extracted", untarred = out / "untarred",
                   copied = out / "copied";
    fs::create_directories(out);

    SyntheticBuildSummary summary;
    if (tree == "big") {
        summary = generate_synthetic_build(build, {.total_bytes = scaled(s.big_mib, s.scale) << 20});
    } else if (tree == "mix") {
        summary =
            generate_mixed_tree(build, scaled(s.mix_files, s.scale), {.total_bytes = scaled(s.mix_mib, s.scale) << 20});
    } else if (tree == "tiny") {
        summary = generate_tiny_tree(build, s.tiny_files, 100);
    } else if (tree == "spread") {
        summary = generate_spread_tree(build, s.spread_files, 100);
    } else {
        die("unknown tree " + tree);
    }
    // The game: a launcher that exits at once, and the engine's folders the
    // packager's validation asks for.
    add_launcher_and_engine(build);
    auto files = collect_files(build);
    summary.files = files.size();
    summary.bytes = 0;
    for (const auto& f : files) summary.bytes += fs::file_size(f.absolute_path);

    auto signing_key = base::Ed25519SigningKey::generate();
    auto options = synthetic_write_options(signing_key, "linux-x86_64", "SyntheticNovel-1.0-pc/SyntheticNovel.sh");
    options.workers = s.workers;
    std::optional<format::ContainerWriteSummary> written;
    // The writer takes its list as the compiler hands it over, moved in; the
    // copy for each run is made, and the last run's summary let go, untimed.
    std::vector<format::CollectedFile> files_to_write = files;
    auto write_project = [&] {
        auto w = format::write_container(std::move(files_to_write), options, container);
        if (!w) die("write failed: " + w.error().message());
        written = std::move(*w);
    };
    const std::string tar_command = "tar -C " + quoted(build) + " -cf - . | zstd -3 -T0 -q -f -o " + quoted(tarball);
    const std::string untar_command = "mkdir -p " + quoted(untarred) + " && zstd -d -q -c " + quoted(tarball) +
                                      " | tar -C " + quoted(untarred) + " -xf -";
    // The floor of each phase, once the container exists: its rates are
    // measured on the container's own chunks.
    std::optional<double> read_floor, write_floor;
    auto floors = [&] {
        if (read_floor) return;
        auto reader = format::open_container(container);
        if (!reader) die("cannot reopen the container");
        const FormatWork asked = format_work(*reader);
        const CoreRates rates = measure_core_rates(*reader, &*written->data_key, work);
        read_floor = reader_floor_seconds(asked, rates, cpus_allowed());
        write_floor = writer_floor_seconds(asked, rates, cpus_allowed());
        std::printf(
            "%-5s %-6s per-core GB/s: SHA-256 %.2f, XChaCha20-Poly1305 %.2f, zstd -3 %.2f in, unzstd %.2f out, file "
            "read %.2f, write %.2f; floor on %u CPUs: read %.3f s, write %.3f s\n",
            tree.c_str(), medium.c_str(), rates.sha256 / 1e9, rates.aead / 1e9, rates.zstd / 1e9, rates.unzstd / 1e9,
            rates.read / 1e9, rates.write / 1e9, cpus_allowed(), *read_floor, *write_floor);
    };
    auto label = [&](Row row, const char* phase) {
        row.tree = tree;
        row.medium = medium;
        row.phase = phase;
        row.bytes = summary.bytes;
        row.files = summary.files;
        if (!written) {
            files_to_write = files;
            write_project();
        }
        floors();
        row.floor_seconds = std::string_view(phase) == "write" ? *write_floor : *read_floor;
        return row;
    };

    if (wanted(s.phases, "write")) {
        print_row(label(alternate(
                            s.pairs,
                            [&] {
                                remove_if_there(container);
                                files_to_write = files;
                                written.reset();
                            },
                            write_project, [&] { remove_if_there(tarball); }, tar_command),
                        "write"));
    }
    if (wanted(s.phases, "compile")) {
        // What a creator's compile does: detection, validation and
        // collection of the folder, then the container written from the files,
        // beside the container of the other phases, which keep theirs.
        const fs::path compiled = work / "compiled.qvl";
        compiler::CompileOptions compile_options{
            .input_dir = build,
            .output_path = compiled,
            .game_id = options.game_id,
            .release_id = options.release_id,
            .build_id = options.build_id,
            .game_name = options.game_name,
            .platform = std::nullopt,
            .entry_point = std::nullopt,
            .created_at = options.created_at,
            .key_wrap = options.key_wrap,
            .signing_key = &signing_key,
            .chunk_size = options.chunk_size,
            .compression_level = options.compression_level,
            .compress = options.compress,
            .unencrypted = false,
            .data_key = std::nullopt,
            .workers = s.workers,
        };
        auto compile = [&] {
            auto compiled_build = compiler::compile_build_dir(compile_options);
            if (!compiled_build) die("compile failed: " + compiler::format_compiler_error(compiled_build.error()));
        };
        print_row(label(
            alternate(
                s.pairs, [&] { remove_if_there(compiled); }, compile, [&] { remove_if_there(tarball); }, tar_command),
            "compile"));
        remove_if_there(compiled);
    }
    if (!written) {
        files_to_write = files;
        write_project();
    }
    if (!fs::exists(tarball)) run_peer(tar_command);
    const base::Key32 key = *written->data_key;

    if (wanted(s.phases, "extract")) {
        auto extract = [&] {
            // As the launcher installs a container: the signature is checked
            // beside the extraction.
            auto reader = format::open_container_sections(container);
            if (!reader) die("open failed: " + reader.error().message());
            auto verified = std::async(std::launch::async, [&] {
                return format::read_verified_authentication(*reader, signing_key.public_key());
            });
            auto n = format::extract_container(*reader, extracted, &key, {.workers = s.workers});
            if (auto v = verified.get(); !v) die("verify failed: " + v.error().message());
            if (!n) die("extract failed: " + n.error().message());
        };
        print_row(label(alternate(
                            s.pairs, [&] { remove_if_there(extracted); }, extract, [&] { remove_if_there(untarred); },
                            untar_command),
                        "extract"));
        remove_if_there(extracted);
        remove_if_there(untarred);
    }

    if (!wanted(s.phases, "install") && !wanted(s.phases, "play")) {
        remove_if_there(work);
        return;
    }
    // The store as the publisher leaves it: one file per stored chunk.
    auto reader = format::open_container(container);
    if (!reader || !reader->authentication) die("cannot reopen the container");
    fs::create_directories(store);
    for (const auto& record : reader->chunks) {
        auto stored = format::read_stored_chunk(*reader, record.chunk_index);
        if (!stored || !base::write_file(store / (format::digest_to_hex(record.stored_hash) + ".chunk"), *stored))
            die("cannot fill the store");
    }
    const auto& block = *reader->authentication;

    if (wanted(s.phases, "install")) {
        auto install = [&] {
            auto applied =
                updater::apply_release_manifest(install_root, block, store, {.data_key = &key, .workers = s.workers});
            if (!applied) die("install failed: " + applied.error().message());
        };
        print_row(label(alternate(
                            s.pairs, [&] { remove_if_there(install_root); }, install,
                            [&] { remove_if_there(untarred); }, untar_command),
                        "install"));
        remove_if_there(install_root);
        remove_if_there(untarred);
    }

    if (wanted(s.phases, "play")) {
        auto installed = updater::apply_release_manifest(play_root, block, store, {.data_key = &key});
        if (!installed) die("install failed: " + installed.error().message());
        runtime::remove_installation_runtime(play_root);
        auto play = [&] {
            auto report =
                runtime::launch_session(play_root, "synthetic-novel", store, &key, {}, nullptr, {.workers = s.workers});
            if (!report) die("session failed: " + report.error().message());
            if (report->exit_code != 0) die("the game failed: " + report->stderr);
        };
        const std::string copy_command =
            "cp -r " + quoted(build) + " " + quoted(copied) + " && rm -rf " + quoted(copied);
        print_row(label(alternate(
                            s.pairs, [] {}, play, [&] { remove_if_there(copied); }, copy_command),
                        "play"));
    }
    remove_if_there(work);
}

}  // namespace

int main(int argc, char** argv) {
    base::release_large_blocks_promptly();  // as the launcher does
    const Settings s = parse(argc, argv);
    with_peer = s.peer;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    reset_peak_memory();
    std::printf(
        "%zu workers, %d CPUs allowed of %u; load average %s; %d pairs, scale %.2f; %.1f MiB resident at start\n",
        s.workers != 0 ? s.workers : base::default_worker_count(), CPU_COUNT(&cpus),
        std::thread::hardware_concurrency(), load.c_str(), s.pairs, s.scale, peak_memory_mib());
    std::printf("container: 4 MiB chunks, zstd level 3, encrypted, signed; ratio = project time / peer time\n");
    print_header();
    for (const auto& medium : s.medium_order) {
        auto where = s.media.find(medium);
        if (where == s.media.end()) die("unknown medium " + medium);
        for (const auto& tree : s.trees) run_tree(s, medium, where->second, tree);
    }
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("\nload average at the end: %s\n", load.c_str());
}
