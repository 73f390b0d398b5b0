// Reading the sections that describe a container: the chunk table (with its
// duplicate-nonce check), the file index (with its folded duplicate-path
// check), the authentication block and the metadata, at the sizes a large
// game and the format's limits give.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "quorvel/base/random.hpp"
#include "quorvel/format/authentication_cbor.hpp"
#include "quorvel/format/chunk_table.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/format/metadata.hpp"

using namespace quorvel;

namespace {

// Gives four consecutive chunks to each file, with ids from 1: records 0 to 3 belong to file 1 and
// record 4 starts file 2. Payloads lie end to end, record i covering bytes i * 100 up to (i + 1) *
// 100, so the whole payload is count * 100 bytes long.
std::vector<format::ChunkRecord> encrypted_records(std::size_t count) {
    std::vector<format::ChunkRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& r = records[i];
        r.chunk_index = static_cast<std::uint32_t>(i);
        r.file_id = static_cast<std::uint32_t>(i / 4 + 1);
        r.encryption = format::EncryptionKind::xchacha20_poly1305;
        r.payload_offset = i * 100;
        r.stored_size = 100;
        r.uncompressed_size = 100;
        // Each record needs a nonce of its own, since the parser checks for duplicates. With a
        // constant nonce the benchmark would measure a rejected table instead of a full read.
        base::fill_random(r.nonce);
    }
    return records;
}

// Builds one entry per file with a single chunk each. File ids start at 1 while path and chunk
// indexes start at 0, so the first entry has file id 1, path 0 and chunk 0.
format::FileIndex game_index(std::size_t count) {
    format::FileIndex index;
    for (std::size_t i = 0; i < count; ++i) {
        // The running number keeps every path distinct, also after case folding, because the paths
        // differ in digits alone. The folder repeats every 200 files: file 201 goes to chapter001.
        index.paths.push_back(fmt::format("game/images/chapter{:03}/Background_{:06}.webp", i % 200, i));
        format::IndexEntry e;
        e.file_id = static_cast<std::uint32_t>(i + 1);
        e.path_id = static_cast<std::uint32_t>(i);
        e.first_chunk_index = static_cast<std::uint32_t>(i);
        e.chunk_count = 1;
        index.entries.push_back(e);
    }
    return index;
}

void BM_ParseChunkTable(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    auto section = format::encode_chunk_table(encrypted_records(count));
    for (auto _ : state) {
        // The second argument is the payload size that matches encrypted_records: 2,500 records of
        // 100 bytes end at 250,000. Change it together with the sizes there.
        auto records = format::parse_chunk_table(section, count * 100);
        // The result is destroyed at the end of each pass, so the time includes freeing the
        // records as well as parsing them.
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_ParseFileIndex(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    auto section = format::encode_file_index(game_index(count)).value();
    for (auto _ : state) {
        auto index = format::parse_file_index(section);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

format::AuthenticationBlock signed_block(std::size_t files) {
    auto index = game_index(files);
    auto records = encrypted_records(files);
    // Replaces the four-chunks-per-file ids, which would contradict the index, where each file
    // owns one chunk. Record 5 had file id 2 and now gets 6, the id of the entry whose first chunk
    // is 5.
    for (std::size_t i = 0; i < files; ++i) records[i].file_id = static_cast<std::uint32_t>(i + 1);
    format::ContainerMetadata metadata;
    metadata.game_id = "game";
    metadata.release_id = "release";
    auto manifest = format::build_release_manifest(metadata, index, records, base::Digest{}).value();
    return format::sign_release_manifest(std::move(manifest), base::Ed25519SigningKey::generate());
}

void BM_DecodeAuthenticationBlock(benchmark::State& state) {
    auto files = static_cast<std::size_t>(state.range(0));
    auto bytes = format::encode_authentication_block(signed_block(files)).value();
    for (auto _ : state) {
        auto block = format::decode_authentication_block(bytes);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The block is built and signed once before the loop and passed as an object, so neither signing
// nor decoding is part of the time.
void BM_VerifyAuthenticationBlock(benchmark::State& state) {
    auto block = signed_block(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The zero digest and both ids repeat what signed_block put into the manifest. They have
        // to stay equal, or the call would be asked about a different release from the one that
        // was signed.
        auto verified = format::verify_authentication_block(block, base::Digest{}, "game", "release", std::nullopt);
        benchmark::DoNotOptimize(verified);
    }
}

void BM_DecodeMetadata(benchmark::State& state) {
    format::ContainerMetadata m;
    m.format = "qvl";
    m.format_version = "1.0";
    m.game_id = "game";
    m.release_id = "release-2024-01";
    m.game_name = "A Visual Novel";
    m.engine = {"renpy", "8.1.3", "3.9.10"};
    m.platform = "linux-x86_64";
    m.architecture = "x86_64";
    m.entry_point = "game.sh";
    m.build_id = "build-1";
    m.compression = "zstd";
    m.encryption = "xchacha20-poly1305";
    m.chunk_size = 4194304;
    m.created_at = "2024-01-01T00:00:00+00:00";
    // The lengths are in hex digits: 48 stand for 24 bytes and 96 for 48 bytes, the latter being a
    // 32-byte key followed by a 16-byte tag.
    m.wrapped_dek = format::WrappedDek{"kek-local-v1", std::string(48, 'a'), std::string(96, 'b')};
    auto bytes = format::encode_metadata(m).value();
    for (auto _ : state) {
        auto decoded = format::decode_metadata(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}

}  // namespace

// 2,500 chunks: a 10 GB game in 4 MiB chunks; 1,157,049: the most the 128 MiB section holds.
BENCHMARK(BM_ParseChunkTable)->Arg(2500)->Arg(1157049)->Unit(benchmark::kMillisecond);
// The argument is the number of files, read through state.range(0). The second size is a hundred
// times the first, which shows whether the cost per file stays level as the index grows.
BENCHMARK(BM_ParseFileIndex)->Arg(5000)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAuthenticationBlock)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyAuthenticationBlock)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMetadata)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
