#include <gtest/gtest.h>

#include "container_fixture.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::format;
namespace fs = std::filesystem;
namespace qt = quorvel::testing;

namespace {

std::vector<qt::FixtureFile> sample_files() {
    return {
        {"Game.exe", qt::noise(3000, 7), true, FileCategory::windows_executable},
        {"game/script.rpy", qt::compressible_text(5000), false, FileCategory::other},
        {"game/images/bg.png", qt::compressible_text(2500, 'p'), false, FileCategory::asset_data},
        {"game/empty.txt", "", false, FileCategory::configuration},
        {"game/one_chunk.bin", qt::noise(1024, 3), false, FileCategory::other},
        {"game/archive.rpa", qt::noise(700, 4) + qt::compressible_text(3000), false, FileCategory::rpa_archive},
    };
}

std::string read_text(const fs::path& path) { return *base::read_text_file(path); }

}  // namespace

TEST(Container, RoundTripsInEveryModeAndExtractsByteForByte) {
    for (bool compress : {true, false}) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(compress ? "compressed" : "stored") + (encrypt ? " encrypted" : " plain"));
            qt::TempDir dir;
            qt::ContainerFixture fx(dir.path());
            fx.options().compress = compress;
            fx.options().unencrypted = !encrypt;
            auto files = sample_files();
            auto written = fx.write(files);
            ASSERT_TRUE(written) << written.error().message();
            EXPECT_EQ(written->data_key.has_value(), encrypt);
            EXPECT_EQ(written->container_bytes, fs::file_size(fx.path()));

            auto reader = open_container(fx.path());
            ASSERT_TRUE(reader) << reader.error().message();
            EXPECT_EQ(reader->root_hash, written->root_hash);
            EXPECT_EQ(reader->encrypted(), encrypt);
            EXPECT_EQ((reader->header.flags & flags::compressed) != 0, compress);
            EXPECT_EQ(reader->metadata.compression, compress ? "zstd" : "none");
            EXPECT_EQ(reader->metadata.encryption, encrypt ? "xchacha20-poly1305" : "none");
            EXPECT_EQ(reader->metadata.wrapped_dek.has_value(), encrypt);
            ASSERT_TRUE(reader->authentication);
            EXPECT_EQ(reader->authentication->manifest, written->manifest);
            EXPECT_TRUE(verify_container_authentication(*reader, fx.signing_key().public_key()));

            // The data key comes back from the metadata's wrapped form too.
            std::optional<base::Key32> key;
            if (encrypt) {
                key = *unwrap_dek(fx.kek(), *reader->metadata.wrapped_dek, "game-1", "rel-1");
                EXPECT_EQ(*key, *written->data_key);
            }

            auto count = extract_container(*reader, dir.path() / "out", key ? &*key : nullptr);
            ASSERT_TRUE(count) << count.error().message();
            EXPECT_EQ(*count, files.size());
            for (const auto& f : files) EXPECT_EQ(read_text(dir.path() / "out" / f.relative_path), f.content);

            const auto& m = written->manifest;
            ASSERT_EQ(m.files.size(), files.size());
            for (const auto& entry : m.chunks) {
                EXPECT_EQ(entry.encryption, encrypt ? 1 : 0);
                if (!compress) {
                    EXPECT_EQ(entry.compression, 0);
                }
                if (!encrypt) {
                    EXPECT_EQ(entry.nonce_hex, std::string(48, '0'));
                }
            }
        }
    }
}

TEST(Container, FilesAreSortedChunkedAndDescribed) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    auto written = fx.write({
        {"b.txt", qt::compressible_text(1025), false},
        {"a/z.bin", qt::noise(1024), true, FileCategory::linux_executable},
        {"a.txt", "", false},
        {"c.png", qt::compressible_text(2000), false},
    });
    ASSERT_TRUE(written) << written.error().message();
    const auto& m = written->manifest;
    ASSERT_EQ(m.files.size(), 4u);
    // '.' sorts before '/': a.txt, a/z.bin, b.txt, c.png, with ids 1 to 4.
    EXPECT_EQ(m.files[0].path, "a.txt");
    EXPECT_EQ(m.files[1].path, "a/z.bin");
    EXPECT_EQ(m.files[2].path, "b.txt");
    EXPECT_EQ(m.files[3].path, "c.png");
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m.files[i].file_id, i + 1);

    // The empty file: no chunk, the digest of nothing, its position as it stood.
    EXPECT_EQ(m.files[0].chunk_count, 0u);
    EXPECT_EQ(m.files[0].compressed_size, 0u);
    EXPECT_EQ(m.files[0].first_chunk_index, 0u);
    EXPECT_EQ(m.files[0].content_hash_hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Exactly one chunk size gives one chunk; one byte more gives two, the
    // second of one byte.
    EXPECT_EQ(m.files[1].chunk_count, 1u);
    EXPECT_TRUE(m.files[1].executable);
    EXPECT_EQ(m.files[1].category, "linux_executable");
    EXPECT_EQ(m.files[2].chunk_count, 2u);
    EXPECT_EQ(m.files[2].first_chunk_index, 1u);
    EXPECT_EQ(m.chunks[1].uncompressed_size, 1024u);
    EXPECT_EQ(m.chunks[2].uncompressed_size, 1u);
    // Noise stays uncompressed, text compresses, a .png is never compressed.
    EXPECT_EQ(m.chunks[0].compression, 0);
    EXPECT_EQ(m.chunks[1].compression, 1);
    for (auto i : {3u, 4u}) EXPECT_EQ(m.chunks[i].compression, 0) << i;
    EXPECT_EQ(m.chunk_count, 5u);
    EXPECT_EQ(m.total_original_size, 1024u + 1025 + 2000);

    auto reader = open_container(fx.path());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header.header_size, 128u);
    EXPECT_EQ(reader->header.metadata.offset, 128u);
    EXPECT_EQ(reader->header.payload.offset, 128 + reader->header.metadata.size);
    EXPECT_EQ(reader->header.index.offset, reader->header.payload.offset + reader->header.payload.size);
    EXPECT_EQ(reader->extension->chunk_table.offset, reader->header.index.offset + reader->header.index.size);
    EXPECT_EQ(reader->extension->authentication.offset + reader->extension->authentication.size,
              fs::file_size(fx.path()));
    EXPECT_EQ(reader->header.flags, flags::extension_header | flags::authentication | flags::chunk_table |
                                        flags::compressed | flags::encrypted);
}

TEST(Container, OptionsThatShapeTheContainer) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());

    // Unencrypted wins over a given data key and key wrap.
    fx.options().unencrypted = true;
    fx.options().data_key = generate_random_key();
    auto plain = fx.write({{"x.txt", qt::compressible_text(3000)}}, "plain.qvl");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->data_key);
    EXPECT_FALSE(plain->manifest.wrapped_dek);

    // Encrypted without a key wrap: the key is in the summary only.
    fx.options().unencrypted = false;
    fx.options().key_wrap.reset();
    auto unwrapped = fx.write({{"x.txt", qt::compressible_text(3000)}}, "nowrap.qvl");
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped->data_key, *fx.options().data_key);
    EXPECT_FALSE(unwrapped->manifest.wrapped_dek);
    EXPECT_FALSE(open_container(fx.path("nowrap.qvl"))->metadata.wrapped_dek);

    // Compression enabled but only precompressed files: the flag is still set.
    fx.options().compress = true;
    auto images = fx.write({{"x.png", qt::compressible_text(3000)}}, "png.qvl");
    ASSERT_TRUE(images);
    EXPECT_NE(open_container(fx.path("png.qvl"))->header.flags & flags::compressed, 0u);
    for (const auto& c : images->manifest.chunks) EXPECT_EQ(c.compression, 0);

    // An empty list is a valid container.
    auto empty = fx.write({}, "empty.qvl");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->manifest.file_count, 0u);
    auto reader = open_container(fx.path("empty.qvl"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header.payload.size, 0u);
    EXPECT_TRUE(verify_container_authentication(*reader, fx.signing_key().public_key()));
}

TEST(Container, WriterRefusals) {
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());

    fx.options().chunk_size = 0;
    auto zero = fx.write({{"a.txt", "x"}}, "zero.qvl");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "Malformed metadata CBOR: invalid chunk_size 0");
    EXPECT_FALSE(fs::exists(fx.path("zero.qvl")));
    fx.options().chunk_size = 1024;

    auto unsafe = fx.write({{"ok.txt", "x"}, {"bad/../x", "y"}}, "unsafe.qvl");
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().message(),
              "Unsafe or invalid normalized path 'bad/../x': empty, '.', or '..' path traversal segment detected");
    EXPECT_FALSE(fs::exists(fx.path("unsafe.qvl")));

    // Paths that differ only in letter case are found after the payload is
    // written; the file stays with empty ranges in its headers.
    auto dup = fx.write({{"Game/Data.rpa", "one"}, {"game/data.rpa", "two"}}, "dup.qvl");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "Duplicate normalized path in file index: 'game/data.rpa'");
    ASSERT_TRUE(fs::exists(fx.path("dup.qvl")));
    auto bytes = *base::read_file(fx.path("dup.qvl"));
    std::array<std::uint8_t, kHeaderSize> header_bytes{};
    std::copy_n(bytes.begin(), kHeaderSize, header_bytes.begin());
    auto header = decode_container_header(header_bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->metadata, SectionRange{});
    EXPECT_EQ(header->payload, SectionRange{});

    // An input that cannot be read fails the whole write.
    auto files = fx.input({{"a.txt", "x"}});
    files.push_back({"b.txt", dir.path() / "missing", FileCategory::other, false});
    auto missing = write_container(files, fx.options(), fx.path("missing.qvl"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");

    // An e-mail-like game name never reaches the disk.
    fx.options().game_name = "someone@example.com";
    auto pii = fx.write({{"a.txt", "x"}}, "pii.qvl");
    ASSERT_FALSE(pii);
    EXPECT_EQ(pii.error().message(),
              "Prohibited PII or personal field detected in public metadata: email-like value detected in metadata "
              "field: 'someone@example.com'");
}

TEST(Container, WriterRefusesSectionsItsReaderWouldRefuse) {
    // 500,001 paths pass no index; but a smaller case shows the rule: the
    // authentication block of a manifest above 16 MiB is refused by the
    // writer instead of producing a container that cannot be opened.
    qt::TempDir dir;
    qt::ContainerFixture fx(dir.path());
    fx.options().unencrypted = true;
    fx.options().compress = false;
    fx.options().chunk_size = 1;
    // 70,000 one-byte chunks: each chunk entry costs well over 240 bytes of
    // authentication data, so the block passes 16 MiB.
    auto written = fx.write({{"big.bin", std::string(70000, 'x')}});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<container_error::SectionTooLarge>()) << written.error().message();
    // Nothing compression could shrink: the size is the one the finished
    // section would have.
    EXPECT_EQ(written.error().message(),
              "Section 'authentication' declared size 21079492 exceeds safety "
              "allocation limit 16777216");

    // The sizes of the files tell it before any chunk is written: the file
    // holds the headers and the metadata, as a container of no files starts.
    ASSERT_TRUE(fx.write({}, "empty.qvl"));
    auto empty = open_container(fx.path("empty.qvl"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(fx.path()), kWrittenHeaderSize + empty->header.metadata.size);
}
