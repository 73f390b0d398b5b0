// Sealing and opening one chunk: zstd level 3 and XChaCha20-Poly1305, for
// 1 MiB and 4 MiB chunks of compressible text and of random bytes.
#include <benchmark/benchmark.h>

#include "quorvel/base/random.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/dek.hpp"

using namespace quorvel;

namespace {

base::Bytes make_chunk(std::size_t size, bool compressible) {
    base::Bytes out(size);
    if (!compressible) {
        base::fill_random(out);
        return out;
    }
    // Script-like text: words from a small vocabulary with some variation.
    static const char* words[] = {"label ", "jump ",   "show ", "scene ",   "\"Hello,\" ",     "she ",
                                  "said. ", "menu:\n", "    ",  "return\n", "$ points += 1\n", "with dissolve\n"};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::size_t at = 0;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const char* w = words[state % 12];
        for (; *w && at < size; ++w) out[at++] = static_cast<std::uint8_t>(*w);
    }
    return out;
}

void BM_Seal(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto plain = make_chunk(size, state.range(1) != 0);
    auto key = format::generate_random_key();
    auto aad = format::chunk_aad("game", "release", 1, 0, base::sha256(plain));
    format::SealedChunk sealed;  // reused, as the container pipeline does
    for (auto _ : state) {
        auto done = format::seal_chunk_into(plain, true, 3, &key, aad, sealed);
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Open(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    auto plain = make_chunk(size, state.range(1) != 0);
    auto key = format::generate_random_key();
    auto content = base::sha256(plain);
    auto aad = format::chunk_aad("game", "release", 1, 0, content);
    auto sealed = format::seal_chunk(plain, true, 3, &key, aad).value();
    base::Bytes stored, plain_out;
    for (auto _ : state) {
        stored = sealed.stored;  // opening works in place, as the extraction pipeline does
        auto opened = format::open_chunk_in_place(stored, 0, static_cast<std::uint32_t>(size), content,
                                                  sealed.compressed, true, sealed.nonce, &key, aad, plain_out);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

// Arguments: chunk size, compressible (1) or random (0).
BENCHMARK(BM_Seal)->ArgsProduct({{1 << 20, 4 << 20}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->ArgsProduct({{1 << 20, 4 << 20}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
