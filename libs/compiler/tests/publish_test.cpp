/*
 * Runs publish_release on containers written to a temporary folder and checks what lands on disk:
 * a manifest.json under games/.../releases/... and the stored chunks under shared-chunks, each
 * named by its stored hash. The Publish fixture writes a container; helpers reopen it to learn the
 * names and bytes to expect, or patch its bytes in place so that a publish meets damage. Results
 * are compared as returned paths and lines, folder listings and exact error texts. Several tests
 * publish with different worker counts, since the outcome may not depend on them. Where a
 * container is damaged, it is opened first, so that the expected names come from the intact
 * records.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "container_fixture.hpp"
#include "cut_short.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/envelope_json.hpp"
#include "quorvel/format/header.hpp"
#include "quorvel/format/reader.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::compiler;
using quorvel::testing::compressible_text;
using quorvel::testing::ContainerFixture;
using quorvel::testing::noise;

namespace {

// Files of a few chunks each at the fixture's 1 KiB chunk size.
const std::vector<quorvel::testing::FixtureFile> kFiles = {
    {"Game.exe", "MZ launcher", true, format::FileCategory::windows_executable},
    {"game/archive.rpa", noise(3000), false, format::FileCategory::rpa_archive},
    {"game/empty.txt", "", false, format::FileCategory::configuration},
    {"game/script.rpyc", compressible_text(2500), false, format::FileCategory::rpyc_script},
};

// Throws instead of returning the error, so a fixture that cannot be opened ends the test with the
// reader's own message. The explicit move is needed because *reader is not a plain local name and
// would otherwise be copied.
format::ContainerReader open(const fs::path& path) {
    auto reader = format::open_container(path);
    if (!reader) throw std::runtime_error(reader.error().message());
    return std::move(*reader);
}

// The name comes from the hash of the stored bytes, not from content_id, so two records with equal
// stored bytes share one file.
std::string chunk_name(const format::ChunkRecord& record) {
    return format::digest_to_hex(record.stored_hash) + ".chunk";
}

// A success becomes the word "published", so a test that expects an error text fails with a
// readable difference instead of reading the error of a result that has none.
std::string failure(const CompilerResult<PublishResult>& result) {
    return result ? "published" : format_compiler_error(result.error());
}

// Every entry below root, '/'-separated and sorted; links are not followed.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    // The directory iterator throws on a missing root; an empty list lets tests ask about a folder
    // that was never made.
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.push_back(entry.path().lexically_relative(root).generic_string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with literal lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Overwrites bytes of a file in place.
void patch(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
    // Opening for both in and out keeps the existing contents; out alone would truncate the
    // container to nothing.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open, seek or write leaves the stream in a failed state, so this one check covers
    // all three.
    if (!file) throw std::runtime_error("cannot patch fixture");
}

// Flips the first stored byte of one chunk.
void tamper_chunk(const fs::path& container, std::uint32_t position) {
    auto reader = open(container);
    // payload_offset counts from the start of the payload section, not of the file. With a payload
    // at 4096 and a chunk 100 bytes into it, the byte to change is at 4196.
    const auto offset = reader.header.payload.offset + reader.chunks.at(position).payload_offset;
    auto stored = format::read_stored_chunk(reader, position);
    if (!stored) throw std::runtime_error("cannot read fixture chunk");
    // XOR with 1 gives a different byte whatever was there (0x41 becomes 0x40) and leaves the
    // length alone, so the offsets of the container still hold.
    patch(container, offset, std::string(1, static_cast<char>((*stored)[0] ^ 0x01)));
}

// The same container with its authentication range emptied: it opens, and
// holds no signed manifest.
void strip_authentication(const fs::path& container) {
    auto reader = open(container);
    // A fatal assertion needs a void function and leaves only this one; the calling test runs on
    // after it.
    ASSERT_TRUE(reader.extension);
    format::ExtensionHeader extension = *reader.extension;
    // A copy of the extension header is changed and encoded again over the old one, directly after
    // the fixed header. The signed block's bytes stay in the file, but no range points to them any
    // more.
    extension.authentication = {};
    const auto bytes = format::encode_extension_header(extension);
    patch(container, format::kHeaderSize, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Members are built in declaration order and destroyed in reverse: dir_ must come first, because
// fixture_ and out_ take their paths from it, and the folder must outlive the fixture. out_ is
// only a path here; nothing creates it before a test or a publish does.
class Publish : public ::testing::Test {
protected:
    // Changes made through fixture_.options() have to come before this call, which writes the
    // container with them. Throws on failure, so callers need no check of their own.
    fs::path write_container(const std::vector<quorvel::testing::FixtureFile>& files = kFiles) {
        auto written = fixture_.write(files);
        if (!written) throw std::runtime_error(written.error().message());
        return fixture_.path();
    }

    quorvel::testing::TempDir dir_;
    ContainerFixture fixture_{dir_.path()};
    fs::path out_ = dir_.path() / "r2-staging";
};

}  // namespace

// Full publish into fresh roots, checked against what the container itself says: paths, report
// lines, manifest text and the bytes of each chunk file.
TEST_F(Publish, WritesTheSignedManifestAndEveryStoredChunk) {
    const fs::path container = write_container();
    const auto reader = open(container);
    // At 1 KiB per chunk the files give 1 + 3 + 0 + 3 = 7 chunks: 11 bytes, 3000 bytes, nothing,
    // 2500 bytes. The check guards against a fixture too small to keep several workers busy.
    ASSERT_GE(reader.chunks.size(), 6u);

    std::vector<std::string> expected_lines;
    // One line per chunk record, in the container's order, with the content id cut to its first 12
    // hex digits, which are 6 bytes.
    for (const auto& record : reader.chunks)
        expected_lines.push_back("shared-chunks/" + chunk_name(record) +
                                 " (content=" + format::digest_to_hex(record.content_id).substr(0, 12) + ")");

    // Each worker count gets its own root, so no run finds chunks left by an earlier one. The
    // expected lines are the same for all three, which also fixes their order under parallel work.
    for (std::size_t workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        const fs::path root = out_ / std::to_string(workers);
        auto published = publish_release(container, root, workers);
        ASSERT_TRUE(published) << failure(published);

        EXPECT_EQ(published->manifest_path, root / "games" / "game-1" / "releases" / "rel-1" / "manifest.json");
        EXPECT_EQ(published->shared_chunk_dir, root / "shared-chunks");
        EXPECT_EQ(published->published_chunks, expected_lines);
        EXPECT_EQ(published->package_root_hash_hex, format::digest_to_hex(reader.root_hash));

        auto manifest = base::read_text_file(published->manifest_path);
        ASSERT_TRUE(manifest);
        // The file is the pretty JSON byte for byte, without a newline after the last brace;
        // parsing it back below must give the same signed block.
        EXPECT_EQ(*manifest, format::authentication_block_to_pretty_json(*reader.authentication));
        EXPECT_TRUE(manifest->starts_with("{\n  \"algorithm\": \"ed25519\",\n"));
        EXPECT_TRUE(manifest->ends_with("\n}"));
        EXPECT_EQ(format::parse_authentication_block_json(*manifest), *reader.authentication);

        // Each chunk file holds the stored bytes exactly as the container does.
        for (std::uint32_t i = 0; i < reader.chunks.size(); ++i) {
            auto file = base::read_file(published->shared_chunk_dir / chunk_name(reader.chunks[i]));
            ASSERT_TRUE(file) << i;
            EXPECT_EQ(*file, *format::read_stored_chunk(reader, i)) << i;
        }
        // As many files as records means that no two chunks here share a stored hash and that no
        // temporary file stays behind.
        EXPECT_EQ(listing(root / "shared-chunks").size(), reader.chunks.size());
        EXPECT_EQ(listing(root / "games"),
                  (std::vector<std::string>{"game-1", "game-1/releases", "game-1/releases/rel-1",
                                            "game-1/releases/rel-1/manifest.json"}));
    }
}

// Publishes once, spoils the store in several ways, then publishes again over it. What holds the
// right bytes must stay untouched, and wrong files and links must be replaced by regular files.
TEST_F(Publish, KeepsWhatHoldsItsChunkAndReplacesWhatDoesNot) {
    const fs::path container = write_container();
    auto first = publish_release(container, out_);
    ASSERT_TRUE(first) << failure(first);
    const auto reader = open(container);
    ASSERT_GE(reader.chunks.size(), 6u);
    const fs::path store = first->shared_chunk_dir;
    auto at = [&](std::uint32_t i) { return store / chunk_name(reader.chunks[i]); };
    // lstat looks at the entry itself, not at a link's target. An unchanged inode number shows
    // that the file was not swapped for a new one; 0 stands for a failed call.
    auto inode = [](const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto stored = [&](std::uint32_t i) { return *format::read_stored_chunk(reader, i); };

    // 0 holds its chunk; 1 is a folder; 2 a dangling link; 3 a link to a file
    // outside the store; 4 a file of wrong bytes; 5 a chunk cut short by a
    // kill. And a stale manifest.
    const auto kept = inode(at(0));
    const fs::path outside = dir_.path() / "outside.txt";
    ASSERT_TRUE(base::write_file(outside, base::as_bytes("outside")));
    // The published file has to go first: neither a folder nor a link can be created under a name
    // that is taken.
    fs::remove(at(1));
    fs::create_directory(at(1));
    fs::remove(at(2));
    fs::create_symlink(dir_.path() / "nothing-here", at(2));
    fs::remove(at(3));
    fs::create_symlink(outside, at(3));
    ASSERT_TRUE(base::write_file(at(4), base::as_bytes("wrong content")));
    const base::Bytes whole = stored(5);
    // The first half of the right bytes: the name promises the whole chunk, so a check for mere
    // existence would wrongly keep it.
    ASSERT_TRUE(base::write_file(at(5), base::ByteView(whole).first(whole.size() / 2)));
    ASSERT_TRUE(base::write_file(first->manifest_path, base::as_bytes("stale")));
    // A chunk that the store holds is not read from the container: its
    // tampered bytes go unseen.
    tamper_chunk(container, 0);

    // The run with one worker meets the damage; the run with eight meets the repaired store and
    // must leave the same state.
    for (std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        auto second = publish_release(container, out_, workers);
        ASSERT_TRUE(second) << failure(second);
        EXPECT_EQ(second->published_chunks, first->published_chunks);
        EXPECT_EQ(inode(at(0)), kept);
        // A folder under a chunk's name is left standing, and the publish still succeeds and lists
        // that chunk.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at(1))));
        // Starts at 2 because 1 is a folder and the container's copy of 0 was changed, so neither
        // can be compared with stored bytes.
        for (std::uint32_t i = 2; i < reader.chunks.size(); ++i) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(i)))) << i;
            EXPECT_EQ(base::read_file(at(i)), stored(i)) << i;
        }
        // The links were replaced, not written through: the dangling link's target was not
        // created, and the outside file keeps its text.
        EXPECT_FALSE(fs::exists(dir_.path() / "nothing-here"));
        EXPECT_EQ(base::read_text_file(outside), "outside");
        EXPECT_EQ(base::read_text_file(first->manifest_path),
                  format::authentication_block_to_pretty_json(*reader.authentication));
        EXPECT_EQ(listing(store).size(), reader.chunks.size());  // no temporary file left
    }
}

// A failing write must not disturb what already lies under the chunk's final name, here an older
// file with wrong content.
TEST_F(Publish, AChunkWriteCutShortLeavesNoPartUnderItsName) {
    // Chunks of 64 KiB outgrow the 16 KiB file limit used below; the fixture's usual 1 KiB chunks
    // would fit under it.
    fixture_.options().chunk_size = 64 * 1024;
    const fs::path container = write_container({{"game/archive.rpa", noise(200 * 1024)}});
    const auto reader = open(container);
    const fs::path first_chunk = out_ / "shared-chunks" / chunk_name(reader.chunks[0]);
    fs::create_directories(first_chunk.parent_path());
    ASSERT_TRUE(base::write_file(first_chunk, base::as_bytes("old")));

    auto cut = quorvel::testing::run_with_file_size_limit(16 * 1024, [&] {
        auto published = publish_release(container, out_);
        // True means an unexpected outcome, either a success or another error, so the assertion
        // below asks for a definite false.
        return published || failure(published) != "I/O error: File too large (os error 27)";
    });
    ASSERT_EQ(cut, std::optional<bool>(false));
    // The old text survives, so the new bytes cannot have gone straight into the final name. The
    // listing that follows shows that no partial file remains beside it.
    EXPECT_EQ(base::read_text_file(first_chunk), "old");
    EXPECT_EQ(listing(out_ / "shared-chunks"), std::vector<std::string>{chunk_name(reader.chunks[0])});

    // Without the limit the same call replaces the wrong content, so the failed attempt left
    // nothing that blocks a later one.
    auto whole = publish_release(container, out_);
    ASSERT_TRUE(whole) << failure(whole);
    EXPECT_EQ(base::read_file(first_chunk), *format::read_stored_chunk(reader, 0));
}

// A failure at chunk 3 must look the same for one worker and for eight: the same message, and
// exactly the chunks before it in the store.
TEST_F(Publish, TamperedChunkFailsAtItsPositionAndKeepsWhatCameBefore) {
    const fs::path container = write_container();
    const auto reader = open(container);
    ASSERT_GE(reader.chunks.size(), 6u);
    tamper_chunk(container, 3);

    for (std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        // A root of its own for each run; otherwise the second would find chunks 0 to 2 already
        // stored.
        const fs::path root = out_ / std::to_string(workers);
        // The error is that of opening the sealed chunk, so a publish authenticates a chunk before
        // storing it and does not merely copy its bytes.
        EXPECT_EQ(failure(publish_release(container, root, workers)),
                  "Format error: Decryption / AEAD authentication failed for chunk 3 (tampered ciphertext, wrong key, "
                  "or mismatched associated data)");
        // The manifest is written before the chunks, so its presence does not show that a publish
        // was completed.
        EXPECT_TRUE(fs::exists(root / "games" / "game-1" / "releases" / "rel-1" / "manifest.json"));
        // With eight workers, later chunks may be in progress when 3 fails, yet none of them may
        // appear: 2 exists, 3 and 4 do not.
        for (std::uint32_t i = 0; i < reader.chunks.size(); ++i)
            EXPECT_EQ(fs::exists(root / "shared-chunks" / chunk_name(reader.chunks[i])), i < 3) << i;
    }
}

// Sealing draws a random nonce, which makes the stored bytes of equal chunks differ. Sharing a
// file by stored hash therefore needs an unencrypted container here.
TEST_F(Publish, ChunksSharedByStoredHashAreStoredOnce) {
    // Unsealed and uncompressed, equal chunks have equal stored bytes.
    fixture_.options().unencrypted = true;
    fixture_.options().compress = false;
    fixture_.options().key_wrap.reset();
    const fs::path container = write_container({{"a.txt", "same bytes"}, {"b.txt", "same bytes"}});
    auto published = publish_release(container, out_);
    ASSERT_TRUE(published) << failure(published);
    // The report has one line per record, not per file. Both records have the same stored hash and
    // content id, so the two lines are equal while the store holds one file.
    ASSERT_EQ(published->published_chunks.size(), 2u);
    EXPECT_EQ(published->published_chunks[0], published->published_chunks[1]);
    EXPECT_EQ(listing(published->shared_chunk_dir).size(), 1u);
}

// An empty file contributes no chunk, so there is nothing to store, yet both folders and the
// manifest must be made.
TEST_F(Publish, ContainerWithoutChunksStillGetsItsManifest) {
    const fs::path container = write_container({{"game/empty.rpyc", ""}});
    auto published = publish_release(container, out_);
    ASSERT_TRUE(published) << failure(published);
    EXPECT_TRUE(published->published_chunks.empty());
    EXPECT_TRUE(fs::is_directory(published->shared_chunk_dir));
    EXPECT_TRUE(listing(published->shared_chunk_dir).empty());
    EXPECT_TRUE(fs::is_regular_file(published->manifest_path));
}

TEST_F(Publish, IdsBecomeSafeFolderNamesWhileTheManifestKeepsThem) {
    // In these cases a space, a dot, a slash and a non-ASCII letter each become one underscore,
    // counted by character and not by byte: "日本" is six bytes in UTF-8 but gives "__". "../x"
    // gives "___x", a single folder name that cannot climb out of the games folder.
    struct Case {
        const char* game_id;
        const char* release_id;
        const char* game_folder;
        const char* release_folder;
    } cases[] = {
        {"Summer Story 1.2", "release_2024.06", "Summer_Story_1_2", "release_2024_06"},
        {"café", "日本", "caf_", "__"},
        {"../x", "..", "___x", "__"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_id);
        // The ids are set before the container is written because they are part of its signed
        // manifest; each case writes a new container.
        fixture_.options().game_id = c.game_id;
        fixture_.options().release_id = c.release_id;
        const fs::path container = write_container();
        auto published = publish_release(container, out_);
        ASSERT_TRUE(published) << failure(published);
        EXPECT_EQ(published->manifest_path,
                  out_ / "games" / c.game_folder / "releases" / c.release_folder / "manifest.json");
        auto block = format::parse_authentication_block_json(*base::read_text_file(published->manifest_path));
        ASSERT_TRUE(block);
        // Only the folder names are changed. The manifest is signed, so it has to keep the ids
        // exactly as they were given.
        EXPECT_EQ(block->manifest.game_id, c.game_id);
        EXPECT_EQ(block->manifest.release_id, c.release_id);
    }
}

// The container is opened and its signed block looked for before the first folder is made, so a
// refusal leaves no output root at all.
TEST_F(Publish, RefusalsOfTheContainerWriteNothing) {
    const fs::path unsigned_container = write_container();
    strip_authentication(unsigned_container);
    const fs::path not_a_container = dir_.path() / "notes.qvl";
    ASSERT_TRUE(base::write_file(not_a_container, base::as_bytes(compressible_text(200))));

    EXPECT_EQ(failure(publish_release(unsigned_container, out_)),
              "Format error: Container authentication block missing or malformed: cannot publish unsigned .qvl "
              "container");
    // The message quotes the first four bytes of the text file, found where the magic should be.
    EXPECT_EQ(failure(publish_release(not_a_container, out_)),
              "Format error: Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [6C, 61, 62, 65]");
    // The system error is wrapped in a format error because it arises while the container is being
    // opened; failures on the output side read "I/O error" alone.
    EXPECT_EQ(failure(publish_release(dir_.path() / "missing.qvl", out_)),
              "Format error: I/O error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(out_));
}

// A plain file stands where a folder is needed, first for the release and then for the chunk
// store.
TEST_F(Publish, FoldersThatCannotBeMadeAreIoErrors) {
    const fs::path container = write_container();
    fs::create_directories(out_ / "a");
    ASSERT_TRUE(base::write_file(out_ / "a" / "games", base::as_bytes("x")));
    EXPECT_EQ(failure(publish_release(container, out_ / "a")), "I/O error: Not a directory (os error 20)");

    // The release folder comes first, then the chunk store.
    fs::create_directories(out_ / "b");
    ASSERT_TRUE(base::write_file(out_ / "b" / "shared-chunks", base::as_bytes("x")));
    EXPECT_TRUE(failure(publish_release(container, out_ / "b")).starts_with("I/O error: "));
    EXPECT_TRUE(fs::is_directory(out_ / "b" / "games" / "game-1" / "releases" / "rel-1"));
    // The release folder exists but the manifest does not: both folders must be ready before the
    // manifest is written.
    EXPECT_FALSE(fs::exists(out_ / "b" / "games" / "game-1" / "releases" / "rel-1" / "manifest.json"));
}

// Root ignores file permissions, so a failing write comes from the file size
// limit: the first chunk file outgrows it part way through.
TEST_F(Publish, ChunkFileThatCannotBeWrittenWholeIsRemoved) {
    fixture_.options().chunk_size = 64 * 1024;
    const fs::path container = write_container({{"game/archive.rpa", noise(200 * 1024)}});

    // The lambda bounds the life of the limit: it is lifted on return, before the checks below and
    // before the second publish, which must write whole chunks.
    auto published = [&] {
        quorvel::testing::FileSizeLimit limit(16 * 1024);
        EXPECT_TRUE(limit.active());
        return publish_release(container, out_);
    }();

    EXPECT_EQ(failure(published), "I/O error: File too large (os error 27)");
    // The manifest fits under the limit and is written ahead of the chunks, so it survives the
    // failure.
    EXPECT_TRUE(fs::exists(out_ / "games" / "game-1" / "releases" / "rel-1" / "manifest.json"));
    EXPECT_TRUE(listing(out_ / "shared-chunks").empty());

    // Nothing claims the chunk's hash, so the next publish writes it.
    auto again = publish_release(container, out_);
    ASSERT_TRUE(again) << failure(again);
    EXPECT_EQ(listing(out_ / "shared-chunks").size(), open(container).chunks.size());
}
