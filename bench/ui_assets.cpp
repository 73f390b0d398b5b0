// Lookups in the embedded page table: every lookup decompresses the file's
// Brotli stream anew. A script bundle of the page's size (text, compressing
// about 4:1) and an image that does not compress (stored as is, larger).

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <random>
#include <string>

#include "quorvel/shell/ui_assets.hpp"

namespace {

std::string compress(const std::string& plain, int quality) {
    // Sized for the worst case, since incompressible input can grow. size goes in as this capacity
    // and comes back as the length written, to which the string is then cut.
    std::string stored(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = stored.size();
    BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                          reinterpret_cast<std::uint8_t*>(stored.data()));
    stored.resize(size);
    return stored;
}

// Script-like text: identifiers, punctuation and repeated phrases.
std::string script_text(std::size_t size) {
    std::mt19937 random(7);
    const char* words[] = {"function", "const",  "return",   "await",  "props", "state", "className",
                           "=>",       "{",      "}",        "(",      ")",     ";",     "useEffect",
                           "setBusy",  "notice", "progress", "invoke", "\n"};
    std::string text;
    // The last word may overshoot, so the text is cut to the exact size afterwards. The numbered
    // names keep it from being pure repetition of the word list.
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        text += random() % 3 ? " " : "";
        if (random() % 17 == 0) text += "v" + std::to_string(random() % 500);
    }
    text.resize(size);
    return text;
}

// Keeps the low byte of each draw; the fixed seed gives the same bytes in every run.
std::string noise(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Compression and table set-up stay outside the timed loop, so only get() is measured. stored and
// asset are locals that live until the loop is done.
void lookup(benchmark::State& state, const std::string& plain) {
    const std::string stored = compress(plain, 11);
    const quorvel::shell::EmbeddedAsset asset{"/asset", stored, plain.size()};
    const quorvel::shell::UiAssetTable table({&asset, 1}, {});
    for (auto _ : state) benchmark::DoNotOptimize(table.get("/asset"));
    // Counts decompressed bytes, so the reported rate is output and not stored size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["stored_bytes"] = static_cast<double>(stored.size());
}

// The input is built and compressed anew each time the library calls this function, which adds to
// the run but not to the timing.
void BM_LookupScriptBundle(benchmark::State& state) { lookup(state, script_text(465'640)); }
void BM_LookupIncompressibleImage(benchmark::State& state) { lookup(state, noise(1'532'945)); }

BENCHMARK(BM_LookupScriptBundle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupIncompressibleImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
