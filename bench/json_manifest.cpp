// Reading a large release manifest (20,000 files, 40,000 chunks, about 20 MB
// of pretty JSON) into records, beside nlohmann::json::parse of the same text
// into a DOM. Each reports its peak heap use during the read as a multiple of
// the input size ("peak_alloc_x_input"); BM_SideBySide times both in
// alternated pairs, each read together with destroying what it built, and
// reports min/median/max of each and of the speed-up per pair.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "quorvel/base/hex.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/manifest_json.hpp"

// ---- Heap accounting for the whole program

namespace {
// Bytes in live blocks, counted by usable size. Both counters are constant-initialised, so they
// are ready even for allocations made by constructors that run before main.
std::atomic<std::size_t> heap_now{0};
// High-water mark of heap_now. A benchmark lowers it to the current level before a read, so that
// the peak afterwards belongs to that read.
std::atomic<std::size_t> heap_peak{0};

// Has to use malloc, since operator new itself leads here. A request for 0 bytes becomes 1,
// because malloc(0) may return null, which the next line would take for exhausted memory.
void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // fetch_add returns the value from before the addition, so the block's size is added once more
    // to get the new level.
    const std::size_t now = heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = heap_peak.load();
    // Raises the peak without a lock. If now is 500 and the peak read was 400, but another thread
    // has stored 450, the exchange fails, reloads 450 and tries again; had it stored 600, the loop
    // would end.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    // The size must be read before the block is freed. Asking the allocator for it, as on
    // allocation, subtracts exactly what was added, with no header to store it in.
    heap_now.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

// These replace the global operators for the whole program, so library containers are counted too,
// but direct calls to malloc are not. Each form of new and delete here must use the counted pair,
// or heap_now would drift.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace quorvel;

// Derives stable hex text from a seed, so every run builds the same manifest. At most 32 bytes can
// be taken, the length of a SHA-256 digest; 24 bytes give 48 digits.
std::string hex_of(std::string_view seed, std::size_t bytes) {
    const auto digest = base::sha256(base::as_bytes(seed));
    return base::to_hex(base::ByteView(digest.data(), bytes));
}

// Built on the first call and shared afterwards. The benchmarks call it before their timed loops,
// so neither its cost nor its memory falls into a measurement.
const std::string& manifest_text() {
    static const std::string text = [] {
        format::ReleaseManifest m;
        m.manifest_version = 1;
        m.game_id = "moonlit-garden";
        m.release_id = "r-2024-05-01";
        m.build_id = "build-2024-05-01-77";
        m.game_name = "Moonlit Garden";
        m.platform = "linux";
        m.architecture = "x86_64";
        m.entry_point = "MoonlitGarden.sh";
        m.package_root_hash_hex = hex_of("root", 32);
        m.created_at = "2024-05-01T12:00:00.123+00:00";
        m.wrapped_dek = format::WrappedDek{"kek-local-v1", hex_of("wn", 24), hex_of("wc", 32) + hex_of("wt", 16)};
        constexpr std::uint32_t files = 20000;
        constexpr std::uint32_t chunks = 40000;
        for (std::uint32_t i = 0; i < files; ++i) {
            const std::string id = std::to_string(i);
            // File i owns chunks 2 * i and 2 * i + 1: file 3 starts at chunk 6 and has two. The
            // loop below gives the same owner, since 6 / 2 and 7 / 2 are both 3.
            m.files.push_back({i, "game/images/chapter_" + std::to_string(i % 40) + "/scene_" + id + ".webp",
                               "asset_data", false, 6000000u + i, 5900000u + i, 2 * i, 2, hex_of("f" + id, 32)});
        }
        for (std::uint32_t i = 0; i < chunks; ++i) {
            const std::string id = std::to_string(i);
            m.chunks.push_back({i, i / 2, hex_of("c" + id, 32), hex_of("s" + id, 32), 4194304, 4100000u + i, 1, 1,
                                hex_of("n" + id, 24)});
        }
        m.file_count = files;
        m.chunk_count = chunks;
        return format::manifest_to_pretty_json(m);
    }();
    return text;
}

// Divides the extra heap by the length of the text: a growth of 50 MB on a 20 MB input is reported
// as 2.5.
void report(benchmark::State& state, std::size_t peak_growth) {
    const auto& text = manifest_text();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["input_mb"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_alloc_x_input"] = static_cast<double>(peak_growth) / static_cast<double>(text.size());
}

void BM_ReadRecords(benchmark::State& state) {
    const auto& text = manifest_text();
    std::size_t peak_growth = 0;
    for (auto _ : state) {
        // What is already live, the input text included, is the baseline and is subtracted, so
        // only memory taken by the read itself counts.
        const std::size_t before = heap_now.load();
        heap_peak.store(before);
        auto manifest = format::release_manifest_from_json_bytes(base::as_bytes(text));
        // Taken while the result is still alive, and kept as the largest growth over all passes.
        peak_growth = std::max(peak_growth, heap_peak.load() - before);
        // A failed or short read is reported as an error, so it cannot pass for a fast one. The
        // number must match the chunk count in manifest_text.
        if (!manifest || manifest->chunks.size() != 40000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(manifest);
    }
    report(state, peak_growth);
}

void BM_NlohmannParse(benchmark::State& state) {
    const auto& text = manifest_text();
    std::size_t peak_growth = 0;
    for (auto _ : state) {
        const std::size_t before = heap_now.load();
        heap_peak.store(before);
        auto dom = nlohmann::json::parse(text);
        peak_growth = std::max(peak_growth, heap_peak.load() - before);
        benchmark::DoNotOptimize(dom);
    }
    report(state, peak_growth);
}

void BM_WritePretty(benchmark::State& state) {
    const auto manifest = format::release_manifest_from_json_bytes(base::as_bytes(manifest_text())).value();
    for (auto _ : state) {
        auto text = format::manifest_to_pretty_json(manifest);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
}

// Both readers in alternated pairs (records first in even pairs, the DOM
// first in odd ones), each timed with the destruction of its result, so that
// the ratio is measured under the same conditions.
void BM_SideBySide(benchmark::State& state) {
    const auto& text = manifest_text();
    using Clock = std::chrono::steady_clock;
    auto time_records = [&] {
        const auto t0 = Clock::now();
        {
            // The inner block ends the result's life before the clock is read again, which is what
            // puts its destruction into the time. time_dom does the same.
            auto manifest = format::release_manifest_from_json_bytes(base::as_bytes(text));
            benchmark::DoNotOptimize(manifest);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    auto time_dom = [&] {
        const auto t0 = Clock::now();
        {
            auto parsed = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(parsed);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> records, dom, speedup;
    std::size_t pair = 0;
    for (auto _ : state) {
        double r = 0, d = 0;
        if (pair++ % 2 == 0) {
            r = time_records();
            d = time_dom();
        } else {
            d = time_dom();
            r = time_records();
        }
        records.push_back(r);
        dom.push_back(d);
        // DOM time over record time, so above 1 the record reader is faster: 300 ms against 60 ms
        // gives 5.
        speedup.push_back(d / r);
    }
    // Takes its own copy, so sorting does not disturb the caller's list, and needs at least one
    // value. Seven values give the fourth as the median; six give the mean of the third and
    // fourth.
    auto put = [&](const char* name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        state.counters[std::string(name) + "_min"] = v.front();
        state.counters[std::string(name) + "_med"] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        state.counters[std::string(name) + "_max"] = v.back();
    };
    put("records_ms", records);
    put("nlohmann_ms", dom);
    // The ratios are summarised pair by pair, so this median can differ from the quotient of the
    // two medians above.
    put("speedup", speedup);
}

}  // namespace

BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);
// The fixed count guarantees enough pairs for a median. Of the seven, four start with the records
// and three with the DOM.
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_MAIN();
