#include <gtest/gtest.h>

#include <fstream>

#include "container_fixture.hpp"
#include "few_descriptors.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/paths.hpp"
#include "quorvel/format/reader.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::format;
namespace fs = std::filesystem;
namespace qt = quorvel::testing;

namespace {

const char* kAuthFailed0 =
    "Decryption / AEAD authentication failed for chunk {} (tampered ciphertext, wrong key, or mismatched associated "
    "data)";

std::string auth_failed(std::uint32_t chunk) {
    std::string text = kAuthFailed0;
    return text.replace(text.find("{}"), 2, std::to_string(chunk));
}

// Rewrites the container with one byte changed at offset.
void flip(const fs::path& path, std::uint64_t offset, std::uint8_t mask = 0x01) {
    auto bytes = *base::read_file(path);
    bytes[offset] ^= mask;
    ASSERT_TRUE(base::write_file(path, bytes));
}

}  // namespace

TEST(ContainerExtract, ReplacesExistingFilesAndCreatesFolders) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto written = fx.write({{"a/b/c/deep.txt", "deep"}, {"top.txt", qt::compressible_text(5000)}, {"e", ""}});
    ASSERT_TRUE(written);
    auto target = dir.path() / "out";
    fs::create_directories(target);
    ASSERT_TRUE(base::write_file(target / "top.txt", base::as_bytes("old content that is longer")));
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    auto count = extract_container(*reader, target, &*written->data_key);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(*base::read_text_file(target / "a/b/c/deep.txt"), "deep");
    EXPECT_EQ(*base::read_text_file(target / "top.txt"), qt::compressible_text(5000));
    EXPECT_EQ(fs::file_size(target / "e"), 0u);
}

TEST(ContainerExtract, FailuresLeaveWhatTheyShould) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto written = fx.write({{"a.txt", qt::compressible_text(3000)},
                             {"game/script.rpy", qt::compressible_text(3000, 'z')},
                             {"z.txt", "last"}});
    ASSERT_TRUE(written);
    const auto* key = &*written->data_key;
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);

    // Without a key the first file is created, stays empty, and the error is MissingKey.
    auto keyless = extract_container(*reader, dir.path() / "nokey", nullptr);
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error().message(),
              "Missing decryption key: container is encrypted, provide authorized DEK or KEK");
    EXPECT_EQ(fs::file_size(dir.path() / "nokey/a.txt"), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "nokey/game"));

    // The wrong key fails at the first chunk.
    auto wrong_key = generate_random_key();
    auto wrong = extract_container(*reader, dir.path() / "wrong", &wrong_key);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), auth_failed(0));

    // A target that cannot be created: the reader stays usable afterwards.
    ASSERT_TRUE(base::write_file(dir.path() / "blocker", base::as_bytes("x")));
    auto blocked = extract_container(*reader, dir.path() / "blocker/sub", key);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message().rfind("I/O error: ", 0), 0u);
    EXPECT_TRUE(extract_container(*reader, dir.path() / "fine", key));

    // A whole-file hash that does not match removes the file.
    auto reopened = open_container(fx.path());
    ASSERT_TRUE(reopened);
    reopened->index.entries[1].content_hash[0] ^= 1;
    auto mismatch = extract_container(*reopened, dir.path() / "mismatch", key);
    ASSERT_FALSE(mismatch);
    auto* integrity = mismatch.error().get<container_error::IntegrityMismatch>();
    ASSERT_NE(integrity, nullptr) << mismatch.error().message();
    EXPECT_EQ(integrity->path, "game/script.rpy");
    EXPECT_EQ(integrity->computed, written->manifest.files[1].content_hash_hex);
    EXPECT_FALSE(fs::exists(dir.path() / "mismatch/game/script.rpy"));
    EXPECT_TRUE(fs::exists(dir.path() / "mismatch/a.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "mismatch/z.txt"));

    // So does a size that does not add up.
    auto resized = open_container(fx.path());
    resized->index.entries[2].original_size = 5;
    auto short_file = extract_container(*resized, dir.path() / "short", key);
    ASSERT_FALSE(short_file);
    EXPECT_TRUE(short_file.error().is<container_error::IntegrityMismatch>());
    EXPECT_FALSE(fs::exists(dir.path() / "short/z.txt"));
}

TEST(ContainerExtract, AlteredChunkLeavesThePartlyWrittenFile) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto written = fx.write({{"a.txt", qt::compressible_text(5000)}});
    ASSERT_TRUE(written);
    std::uint64_t third_chunk;
    {
        auto reader = open_container(fx.path());
        third_chunk = reader->header.payload.offset + reader->chunks[2].payload_offset;
    }
    flip(fx.path(), third_chunk + 3);
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    auto failed = extract_container(*reader, dir.path() / "out", &*written->data_key);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), auth_failed(2));
    EXPECT_EQ(fs::file_size(dir.path() / "out/a.txt"), 2048u);
}

// Any single altered byte of a small container is refused by opening, by
// signature verification or by reading a chunk; never does a different
// content come back with success.
TEST(ContainerExtract, EveryFlippedByteIsRefusedSomewhere) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().chunk_size = 64;
    const std::vector<qt::FixtureFile> files = {
        {"a.txt", qt::compressible_text(150)}, {"b/c.bin", qt::noise(70)}, {"e", ""}};
    auto written = fx.write(files);
    ASSERT_TRUE(written);
    const auto original = *base::read_file(fx.path());
    const auto* key = &*written->data_key;
    const auto trusted = fx.signing_key().public_key();
    auto tampered = dir.path() / "tampered.qvl";

    // Some bytes no check covers (reserved header bytes, unused flag bits, the
    // minor version, unsigned manifest fields): flipping them must then leave
    // the extracted content exactly as it was.
    std::size_t refused = 0;
    for (std::size_t offset = 0; offset < original.size(); ++offset) {
        for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            auto bytes = original;
            bytes[offset] ^= mask;
            ASSERT_TRUE(base::write_file(tampered, bytes));
            // Opened and verified in turn, or with the authentication block
            // read and verified apart (as an install does beside the
            // extraction): the same outcome, the same first error.
            auto reader = open_container(tampered);
            auto verified = reader ? verify_container_authentication(*reader, trusted) : Result<void>{};
            auto sections = open_container_sections(tampered);
            auto block = sections ? read_verified_authentication(*sections, trusted) : Result<AuthenticationBlock>{};
            const std::string in_turn =
                !reader ? reader.error().message() : (!verified ? verified.error().message() : "ok");
            const std::string apart =
                !sections ? sections.error().message() : (!block ? block.error().message() : "ok");
            ASSERT_EQ(in_turn, apart) << "offset " << offset << " mask " << int(mask);
            if (in_turn != "ok") {
                ++refused;
                continue;
            }
            ASSERT_EQ(*block, *reader->authentication);
            auto out = dir.path() / "x";
            fs::remove_all(out);
            auto extracted = extract_container(*reader, out, key, {.workers = 2});
            if (!extracted) {
                ++refused;
                continue;
            }
            // Accepted: then the content must be exactly the original.
            for (const auto& f : files)
                ASSERT_EQ(*base::read_text_file(out / f.relative_path), f.content)
                    << "offset " << offset << " mask " << int(mask);
        }
    }
    EXPECT_GT(refused, original.size());
}

TEST(ContainerExtract, FoldersNestedBeyondAThousandLevelsAreMade) {
    // 1,020 nested folders in a path within the 2,048 bytes of a stored path:
    // more missing levels than a chain of folders made by full paths allows.
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    std::string deep;
    for (int i = 0; i < 1020; ++i) deep += "d/";
    deep += "f.txt";
    ASSERT_LE(deep.size(), kMaxNormalizedPathBytes);
    ASSERT_TRUE(base::write_file(dir.path() / "flat", base::as_bytes("deep content")));
    std::vector<CollectedFile> files = {{deep, dir.path() / "flat", FileCategory::other, false},
                                        {"top.txt", dir.path() / "flat", FileCategory::other, false}};
    auto written = write_container(files, fx.options(), fx.path());
    ASSERT_TRUE(written) << written.error().message();
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    auto count = extract_container(*reader, dir.path() / "out", &*written->data_key);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(*base::read_text_file(dir.path() / "out" / deep), "deep content");
}

// Two index entries may name one path; the later one's content is what the
// loop leaves there, whether either file is small or large.
TEST(ContainerExtract, TwoEntriesNamingOnePathLeaveTheLatersContent) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().chunk_size = 64 * 1024;
    const std::vector<qt::FixtureFile> files = {{"game/a.txt", qt::compressible_text(3000, 'a')},
                                                {"game/b.bin", qt::noise(1500000, 2)},
                                                {"game/c.txt", qt::compressible_text(700, 'c')},
                                                {"game/d.bin", qt::noise(2100000, 4)},
                                                {"z.txt", "last"}};
    auto written = fx.write(files);
    ASSERT_TRUE(written) << written.error().message();
    // (the earlier entry, the later entry that takes its path)
    const std::pair<std::size_t, std::size_t> pairs[] = {{0, 2}, {1, 3}, {0, 3}, {1, 2}};
    for (const auto& [earlier, later] : pairs) {
        auto reader = open_container(fx.path());
        ASSERT_TRUE(reader);
        reader->index.entries[later].path_id = reader->index.entries[earlier].path_id;
        for (std::size_t workers : {1u, 8u}) {
            const auto target = dir.path() / ("out-" + std::to_string(later) + "-" + std::to_string(workers));
            auto count = extract_container(*reader, target, &*written->data_key, {.workers = workers});
            ASSERT_TRUE(count) << count.error().message() << "; entries " << earlier << ", " << later;
            EXPECT_EQ(*count, files.size());
            EXPECT_EQ(*base::read_text_file(target / files[earlier].relative_path), files[later].content)
                << "entries " << earlier << ", " << later << ", " << workers << " workers";
            EXPECT_FALSE(fs::exists(target / files[later].relative_path));
            EXPECT_EQ(*base::read_text_file(target / "z.txt"), "last");
        }
    }
}

TEST(ContainerExtract, AStoppedExtractionEndsAtOnce) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto written = fx.write({{"a.txt", "alpha"}, {"b/c.txt", qt::compressible_text(5000)}});
    ASSERT_TRUE(written);
    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    std::stop_source stop;
    stop.request_stop();
    auto stopped = extract_container(*reader, dir.path() / "out", &*written->data_key, {.stop = stop.get_token()});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "I/O error: Operation canceled (os error 125)");
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A tree of a folder a file extracts under a limit of 64 descriptors (in a
// child process) as it does file by file, at 1 and 8 workers: whole; or,
// with a late chunk altered, failing at that chunk with the files before it
// whole, the failing one empty and nothing after it.
TEST(ContainerExtract, ThousandsOfFoldersUnderALimitOf64Descriptors) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    std::vector<qt::FixtureFile> files;
    auto name = [](int i) {
        const std::string number = std::to_string(i);
        return "d" + std::string(4 - number.size(), '0') + number + "/f";
    };
    for (int i = 0; i < 2000; ++i) files.push_back({name(i), "file " + std::to_string(i)});
    auto written = fx.write(files);
    ASSERT_TRUE(written);
    auto altered_written = fx.write(files, "altered.qvl");
    ASSERT_TRUE(altered_written);
    constexpr int kAltered = 1700;
    std::uint32_t altered_chunk = 0;
    {
        auto reader = open_container(fx.path("altered.qvl"));
        ASSERT_TRUE(reader);
        altered_chunk = reader->index.entries[kAltered].first_chunk_index;
        flip(fx.path("altered.qvl"), reader->header.payload.offset + reader->chunks[altered_chunk].payload_offset + 3);
    }
    const fs::path report = dir.path() / "report";
    auto ran = qt::run_with_descriptor_limit(64, [&] {
        std::string found;
        for (const bool altered : {false, true})
            for (std::size_t workers : {1, 8}) {
                const std::string run = (altered ? "altered, " : "whole, ") + std::to_string(workers) + " workers: ";
                auto reader = open_container(fx.path(altered ? "altered.qvl" : "game.qvl"));
                if (!reader) return false;
                const fs::path out = dir.path() / "out";
                const auto& key = altered ? altered_written->data_key : written->data_key;
                auto extracted = extract_container(*reader, out, &*key, {.workers = workers});
                const std::string outcome = extracted ? "ok" : extracted.error().message();
                if (outcome != (altered ? auth_failed(altered_chunk) : "ok")) found += run + outcome + "\n";
                for (int i = 0; i < 2000; ++i) {
                    auto text = base::read_text_file(out / name(i));
                    const std::string expected = !altered || i < kAltered ? files[i].content : "";
                    if (altered && i > kAltered ? fs::exists(out / name(i)) : !text || *text != expected)
                        found += run + name(i) + " is not as file by file\n";
                }
                fs::remove_all(out);
            }
        std::ofstream(report) << found;
        return found.empty();
    });
    std::ifstream in(report);
    const std::string found{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(ran, std::optional<bool>(true)) << found.substr(0, 2000);
}
