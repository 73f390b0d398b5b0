/*
 * Estimates the least time a container's reading or writing could take, from byte counts and
 * measured speeds. format_work sums the bytes each stage must handle out of the reader's chunk
 * table and index, while measure_core_rates times those stages one by one on the calling thread.
 * The two floor functions divide each sum by its rate, add the quotients and share the total
 * between the cores. They touch no files, so one measurement can serve both directions.
 */
#include "format_floor.hpp"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/extract.hpp"

namespace quorvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = std::size_t{4} << 20;

// Runs step on blocks of kBlock bytes for at least a quarter of a second:
// bytes a second.
template <typename Step>
double rate_of(Step&& step) {
    // The step must handle exactly kBlock bytes, since that is what gets counted. It runs at least
    // once, and the clock is read after it, so the last step's overshoot is in both bytes and
    // seconds.
    std::uint64_t bytes = 0;
    const auto start = Clock::now();
    double seconds = 0;
    while (seconds < 0.25) {
        step();
        bytes += kBlock;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return static_cast<double>(bytes) / seconds;
}

// Xorshift noise from a fixed nonzero seed: the same bytes on every call, with no pattern a
// compressor could use. A zero seed would stay zero for ever.
std::vector<std::uint8_t> filled(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

}  // namespace

FormatWork format_work(const format::ContainerReader& reader) {
    FormatWork work;
    work.encrypted = reader.encrypted();
    for (const auto& chunk : reader.chunks) {
        work.plain += chunk.uncompressed_size;
        work.stored += chunk.stored_size;
        if (chunk.compression == format::CompressionKind::zstd) work.compressed += chunk.uncompressed_size;
    }
    // If the paths can't be resolved, whole_files and tried stay 0 and the floors leave those two
    // terms out.
    auto files = format::resolve_index_paths(reader.index);
    if (files)
        for (const auto& [path, entry] : *files) {
            if (entry.chunk_count > 1) work.whole_files += entry.original_size;
            if (!format::is_precompressed_extension(path)) work.tried += entry.original_size;
        }
    return work;
}

CoreRates measure_core_rates(const format::ContainerReader& reader, const base::Key32* key,
                             const std::filesystem::path& folder) {
    constexpr std::uint64_t sample_bytes = std::uint64_t{48} << 20;
    CoreRates rates;
    const auto block = filled(kBlock);
    rates.sha256 = rate_of([&] { (void)base::sha256(block); });

    base::Key32 aead_key{};
    std::memcpy(aead_key.data(), block.data(), aead_key.size());
    base::AeadNonce nonce{};
    nonce[0] = 1;
    // A copy, because sealing overwrites its buffer and block is still needed for the file writes
    // below.
    auto sealed = block;
    std::array<std::uint8_t, base::kAeadTagSize> tag{};
    rates.aead = rate_of([&] { (void)base::xchacha_seal_detached(aead_key, nonce, {}, sealed, tag); });

    // A new file of 256 MiB, written, read back and removed, a few times.
    const std::filesystem::path probe = folder / ".rates-probe";
    constexpr int kBlocks = 64;
    // Filled rather than just reserved, so its pages are already in memory when the timed reads
    // begin.
    auto buffer = filled(kBlock);
    double write_seconds = 0, read_seconds = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        {
            // The inner scope destroys the File before the next clock reading, so closing it
            // counts as part of the writing.
            auto file = base::File::create(probe);
            for (int i = 0; i < kBlocks && file; ++i) (void)file->write_all(block);
        }
        auto middle = Clock::now();
        {
            auto file = base::File::open_read(probe);
            for (int i = 0; i < kBlocks && file; ++i) (void)file->read_fill(buffer);
        }
        auto end = Clock::now();
        std::error_code ignored;
        std::filesystem::remove(probe, ignored);
        write_seconds += std::chrono::duration<double>(middle - start).count();
        read_seconds += std::chrono::duration<double>(end - middle).count();
    }
    rates.write = 3.0 * kBlocks * kBlock / write_seconds;
    rates.read = 3.0 * kBlocks * kBlock / read_seconds;

    // zstd on the container's own chunks, every so many of them.
    std::uint64_t plain_total = 0;
    for (const auto& chunk : reader.chunks) plain_total += chunk.uncompressed_size;
    // Rounded up past the quotient so the sample stays near 48 MiB: 2048 MiB of plain bytes gives
    // 42 + 1 = 43, which takes 12 of 512 full 4 MiB chunks. Below 48 MiB the stride is 1 and every
    // chunk is used.
    const std::size_t stride = std::max<std::uint64_t>(1, plain_total / std::max<std::uint64_t>(sample_bytes, 1) + 1);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    double compress_seconds = 0, decompress_seconds = 0;
    std::uint64_t compress_bytes = 0, decompress_bytes = 0;
    std::vector<std::uint8_t> frame, back;
    for (std::size_t i = 0; i < reader.chunks.size(); i += stride) {
        // Reading and opening the chunk happens before the clock starts, so only zstd is timed.
        auto plain = format::read_chunk(reader, static_cast<std::uint32_t>(i), key);
        if (!plain || plain->empty()) continue;
        frame.resize(ZSTD_compressBound(plain->size()));
        back.resize(plain->size());
        const auto start = Clock::now();
        const std::size_t written =
            ZSTD_compressCCtx(cctx, frame.data(), frame.size(), plain->data(), plain->size(), 3);
        const auto middle = Clock::now();
        if (ZSTD_isError(written)) continue;
        compress_seconds += std::chrono::duration<double>(middle - start).count();
        compress_bytes += plain->size();
        // Decompression is timed just for chunks the container stores compressed, matching what
        // format_work counts in compressed. The frame is the one made above.
        if (reader.chunks[i].compression != format::CompressionKind::zstd) continue;
        const std::size_t got = ZSTD_decompressDCtx(dctx, back.data(), back.size(), frame.data(), written);
        if (ZSTD_isError(got)) continue;
        decompress_seconds += std::chrono::duration<double>(Clock::now() - middle).count();
        decompress_bytes += got;
    }
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
    rates.zstd = compress_seconds > 0 ? static_cast<double>(compress_bytes) / compress_seconds : 0;
    rates.unzstd = decompress_seconds > 0 ? static_cast<double>(decompress_bytes) / decompress_seconds : 0;
    return rates;
}

namespace {

// A rate of 0 means nothing was sampled; its term becomes 0 seconds instead of a division by zero.
double per(std::uint64_t bytes, double rate) { return rate > 0 ? static_cast<double>(bytes) / rate : 0; }

}  // namespace

// Assumes the work splits perfectly: 8 core-seconds on 4 cores give 2 s. A core count of 0 is
// taken as 1.
double reader_floor_seconds(const FormatWork& w, const CoreRates& r, unsigned cores) {
    const double seconds = per(w.stored, r.read) + per(w.stored, r.sha256) + (w.encrypted ? per(w.stored, r.aead) : 0) +
                           per(w.compressed, r.unzstd) + per(w.plain, r.sha256) + per(w.whole_files, r.sha256) +
                           per(w.plain, r.write);
    return seconds / std::max(1u, cores);
}

// Compression is charged on tried, not compressed, because a chunk that ends up stored plain may
// still have cost an attempt.
double writer_floor_seconds(const FormatWork& w, const CoreRates& r, unsigned cores) {
    const double seconds = per(w.plain, r.read) + per(w.whole_files, r.sha256) + per(w.tried, r.zstd) +
                           per(w.plain, r.sha256) + (w.encrypted ? per(w.stored, r.aead) : 0) +
                           per(w.stored, r.sha256) + per(w.stored, r.write);
    return seconds / std::max(1u, cores);
}

}  // namespace quorvel::bench
