// The chunk work runs on a pool of workers; whatever their number, every
// observable result must be the sequential algorithm's: the same bytes, the
// same first error, the same partial output after an error, files created in
// the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "container_fixture.hpp"
#include "quorvel/base/run_memory.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"
#include "small_tmpfs.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::format;
namespace fs = std::filesystem;
namespace qt = quorvel::testing;

namespace {

// Many files of several chunks each, unencrypted so that the bytes are
// deterministic and can be compared whole.
std::vector<qt::FixtureFile> many_files() {
    std::vector<qt::FixtureFile> files;
    for (int i = 0; i < 30; ++i) {
        std::string name = "f" + std::to_string(100 + i);
        std::string content =
            i % 3 == 0 ? qt::noise(100 + 97 * i, i) : qt::compressible_text(50 + 211 * i, 'a' + i % 26);
        files.push_back({name + (i % 4 == 0 ? ".png" : ".txt"), content});
    }
    files.push_back({"zz_empty", ""});
    return files;
}

struct Written {
    std::string error;
    base::Bytes bytes;
};

Written write_with(std::size_t workers, const fs::path& dir, const std::vector<format::CollectedFile>& files) {
    qt::ContainerFixture fx(dir);
    fx.options().unencrypted = true;
    fx.options().chunk_size = 128;
    fx.options().workers = workers;
    auto out = dir / ("w" + std::to_string(workers) + ".qvl");
    auto r = write_container(files, fx.options(), out);
    return {r ? "ok" : r.error().message(), *base::read_file(out)};
}

}  // namespace

TEST(ContainerPipeline, WriterFailsAtTheSamePointWithTheSamePartialOutput) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto files = fx.input(many_files());

    // A failure injected at different points: an input that is a folder
    // opens but cannot be read, so the write fails at that file's first chunk,
    // after everything before it is written.
    for (std::size_t broken : {0u, 7u, 15u, 30u}) {
        auto injected = files;
        injected[broken].absolute_path = dir.path();
        auto sequential = write_with(1, dir.path(), injected);
        auto parallel = write_with(8, dir.path(), injected);
        EXPECT_EQ(sequential.error, "I/O error: Is a directory (os error 21)") << broken;
        EXPECT_EQ(parallel.error, sequential.error) << broken;
        EXPECT_EQ(parallel.bytes, sequential.bytes) << broken;
    }
}

TEST(ContainerPipeline, WriterOutputIsIdenticalForOneAndManyWorkers) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().unencrypted = true;
    fx.options().chunk_size = 100;
    auto files = fx.input(many_files());
    std::vector<base::Bytes> outputs;
    for (std::size_t workers : {1u, 3u, 8u}) {
        fx.options().workers = workers;
        auto path = dir.path() / ("o" + std::to_string(workers) + ".qvl");
        ASSERT_TRUE(write_container(files, fx.options(), path));
        outputs.push_back(*base::read_file(path));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(ContainerPipeline, WriterInTheCallersMemoryLeavesNothingThereAndTheSameBytes) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().unencrypted = true;
    fx.options().chunk_size = 128;
    fx.options().workers = 8;
    auto files = fx.input(many_files());
    // Whole, then failing at its first file, in the middle and at its last.
    for (std::optional<std::size_t> broken : {std::optional<std::size_t>{}, {0u}, {15u}, {30u}}) {
        auto injected = files;
        if (broken) injected[*broken].absolute_path = dir.path();
        auto own = write_container(injected, fx.options(), dir.path() / "own.qvl");
        std::optional<Result<ContainerWriteSummary>> lent;
        {
            base::RunMemory memory;
            lent = write_container(injected, fx.options(), dir.path() / "lent.qvl", memory);
            EXPECT_GT(memory.mapped_bytes(), 0u);
            EXPECT_EQ(memory.used_bytes(), 0u) << "the write's lists outlive it";
        }
        // What it returned lives on past the memory.
        ASSERT_EQ(lent->has_value(), own.has_value());
        if (own) {
            EXPECT_EQ((*lent)->manifest, own->manifest);
        } else {
            EXPECT_EQ(lent->error().message(), own.error().message());
        }
        EXPECT_EQ(*base::read_file(dir.path() / "lent.qvl"), *base::read_file(dir.path() / "own.qvl"));
    }
}

TEST(ContainerPipeline, EveryEncryptedChunkHasANonceOfItsOwn) {
    // Enough files for several jobs (their nonces are drawn a job at a
    // time) of one to three chunks each.
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().chunk_size = 64;
    fx.options().workers = 4;
    std::vector<qt::FixtureFile> files;
    for (int i = 0; i < 2100; ++i)
        files.push_back({"d" + std::to_string(i % 3) + "/f" + std::to_string(i), qt::noise(1 + i % 190, i)});
    auto written = fx.write(files);
    ASSERT_TRUE(written) << written.error().message();
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader) << reader.error().message();
    ASSERT_GT(reader->chunks.size(), files.size());
    std::set<base::AeadNonce> nonces;
    for (const auto& chunk : reader->chunks) {
        EXPECT_FALSE(base::all_zero(chunk.nonce));
        nonces.insert(chunk.nonce);
    }
    EXPECT_EQ(nonces.size(), reader->chunks.size());
    auto extracted = extract_container(*reader, dir.path() / "out", &*written->data_key, {.workers = 4});
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_EQ(*base::read_text_file(dir.path() / "out" / "d2/f2099"), files.back().content);
}

TEST(ContainerPipeline, ExtractionStopsAtTheSameChunkWithTheSameFiles) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().chunk_size = 100;
    auto written = fx.write(many_files());
    ASSERT_TRUE(written);
    const auto original = *base::read_file(fx.path());
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    const auto chunk_count = reader->chunks.size();

    for (std::size_t broken : {std::size_t{0}, std::size_t{1}, chunk_count / 2, chunk_count - 1}) {
        auto bytes = original;
        bytes[reader->header.payload.offset + reader->chunks[broken].payload_offset] ^= 0x40;
        auto path = dir.path() / "broken.qvl";
        ASSERT_TRUE(base::write_file(path, bytes));
        auto broken_reader = open_container(path);
        ASSERT_TRUE(broken_reader);

        std::vector<std::pair<std::string, std::vector<std::string>>> outcomes;
        for (std::size_t workers : {1u, 8u}) {
            auto target = dir.path() / ("x" + std::to_string(workers));
            fs::remove_all(target);
            auto r = extract_container(*broken_reader, target, &*written->data_key, {.workers = workers});
            std::vector<std::string> listing;
            for (const auto& e : fs::recursive_directory_iterator(target))
                listing.push_back(e.path().filename().string() + ":" + std::to_string(fs::file_size(e.path())));
            std::sort(listing.begin(), listing.end());
            outcomes.emplace_back(r ? "ok" : r.error().message(), listing);
        }
        EXPECT_NE(outcomes[0].first, "ok");
        EXPECT_EQ(outcomes[0], outcomes[1]) << "chunk " << broken;
    }
}

TEST(ContainerPipeline, AFileWhoseSizeChangedSinceItWasMeasuredIsReadAsItIs) {
    // A /proc file measures 0 bytes yet reads as text: the writer plans it
    // empty, finds more, and reads it as the sequential writer does, in
    // chunks, between files that are planned as measured.
    std::string proc_text;
    {
        auto bytes = base::read_file("/proc/version");
        ASSERT_TRUE(bytes);
        proc_text = std::string(base::as_text(*bytes));
    }
    ASSERT_GT(proc_text.size(), 64u);
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto files = fx.input(many_files());
    files.push_back({"m/version", "/proc/version", FileCategory::other, false});

    std::vector<base::Bytes> outputs;
    for (std::size_t workers : {1u, 8u}) {
        fx.options().unencrypted = true;
        fx.options().chunk_size = 64;
        fx.options().workers = workers;
        auto path = dir.path() / ("v" + std::to_string(workers) + ".qvl");
        auto written = write_container(files, fx.options(), path);
        ASSERT_TRUE(written) << written.error().message();
        outputs.push_back(*base::read_file(path));
        const auto& entry = *std::find_if(written->manifest.files.begin(), written->manifest.files.end(),
                                          [](const auto& f) { return f.path == "m/version"; });
        EXPECT_EQ(entry.original_size, proc_text.size());
        EXPECT_EQ(entry.chunk_count, (proc_text.size() + 63) / 64);

        auto reader = open_container(path);
        ASSERT_TRUE(reader);
        auto out = dir.path() / ("x" + std::to_string(workers));
        ASSERT_TRUE(extract_container(*reader, out, nullptr, {.workers = workers}));
        EXPECT_EQ(*base::read_text_file(out / "m" / "version"), proc_text);
        EXPECT_EQ(*base::read_text_file(out / "f107.txt"), qt::compressible_text(50 + 211 * 7, 'a' + 7));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// A full disk: the loop (each file created, its chunks read, opened and
// written in order) fails at a file that depends only on the container and
// the free space; extraction, which writes ahead of it, reports the same
// error and leaves the same files, at any worker count and in every run.
TEST(ContainerPipeline, ExtractionOntoAFullDiskLeavesWhatTheLoopLeaves) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().chunk_size = 64 * 1024;
    std::vector<qt::FixtureFile> files;
    // In the index (sorted by path): p0/L, its 300 small files, p1/L, ...
    for (int part = 0; part < 3; ++part) {
        const std::string folder = "p" + std::to_string(part);
        files.push_back({folder + "/L", qt::noise(2 << 20, part + 1)});
        for (int i = 0; i < 300; ++i)
            files.push_back({folder + "/s/f" + std::to_string(i), qt::compressible_text(200 + i)});
    }
    auto written = fx.write(files);
    ASSERT_TRUE(written) << written.error().message();
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    const base::Key32* key = &*written->data_key;

    auto loop = [&](const fs::path& target) -> std::string {
        auto paths = resolve_index_paths(reader->index);
        for (const auto& [path, entry] : *paths) {
            const fs::path out = target / path;
            fs::create_directories(out.parent_path());
            auto file = base::File::create(out);
            if (!file) return ContainerError(file.error()).message();
            for (std::uint32_t k = 0; k < entry.chunk_count; ++k) {
                auto plain = read_chunk(*reader, entry.first_chunk_index + k, key);
                if (!plain) return plain.error().message();
                if (auto w = file->write_all(*plain); !w) return ContainerError(w.error()).message();
            }
        }
        return "ok";
    };
    auto listing = [](const fs::path& target) {
        std::string out;
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(target))
            entries.push_back(fs::relative(e.path(), target).string() +
                              (e.is_regular_file() ? ":" + std::to_string(e.file_size()) : "/"));
        std::sort(entries.begin(), entries.end());
        for (const auto& e : entries) out += e + " ";
        return out;
    };

    const fs::path mount = dir.path() / "small", report = dir.path() / "report";
    fs::create_directories(mount);
    // 2 MiB of L0, the 300 small files after it (a page each) and half of L1.
    auto ran = qt::run_on_small_tmpfs(mount, (2 << 20) + (300 << 12) + (1 << 20), [&] {
        std::ofstream out(report);
        const fs::path target = mount / "out";
        out << loop(target) << " | " << listing(target) << "\n";
        fs::remove_all(target);
        for (std::size_t workers : {1u, 8u, 1u, 8u}) {
            auto r = extract_container(*reader, target, key, {.workers = workers});
            out << (r ? "ok" : r.error().message()) << " | " << listing(target) << "\n";
            fs::remove_all(target);
        }
        return static_cast<bool>(out);
    });
    if (ran == qt::TmpfsRun::not_allowed) GTEST_SKIP() << "no tmpfs may be mounted here";
    ASSERT_EQ(ran, qt::TmpfsRun::passed);
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].starts_with("I/O error: No space left on device (os error 28) | ")) << lines[0];
    EXPECT_NE(lines[0].find(" p1/L:1048576 "), std::string::npos) << lines[0];
    for (std::size_t run = 1; run < lines.size(); ++run) EXPECT_EQ(lines[run], lines[0]) << "run " << run;
}
