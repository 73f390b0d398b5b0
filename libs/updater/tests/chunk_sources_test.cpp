/*
 * Tests the two sources of chunks for an update: content already on this machine, through
 * `collect_local_chunks`, and stored chunks, through `read_staged_chunk` and
 * `decode_manifest_chunk`. For local content the tests lay out files and states by hand instead of
 * installing, so they can make files, manifest and kept container disagree. Bytes count as found
 * once their SHA-256 proves the content id asked for, both at collection and again on reading. The
 * stored side is checked for which hashes may become a path and for the order in which a bad entry
 * is refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/updater/chunk_sources.hpp"
#include "release_fixture.hpp"

using namespace quorvel;
using namespace quorvel::updater;
namespace qt = quorvel::testing;
namespace fs = std::filesystem;

namespace {

std::string hex_of(std::string_view text) { return format::digest_to_hex(base::sha256(base::as_bytes(text))); }

// A file owns `chunk_count` consecutive entries from `first_chunk_index`: first 4 and count 3
// means chunks 4, 5 and 6. A path that the manifest lacks adds nothing and raises no error.
std::set<std::string> content_ids_of(const format::ReleaseManifest& m, std::initializer_list<std::string> paths) {
    std::set<std::string> out;
    for (const auto& file : m.files) {
        if (std::find(paths.begin(), paths.end(), file.path) == paths.end()) continue;
        for (std::uint32_t k = 0; k < file.chunk_count; ++k)
            out.insert(m.chunks[file.first_chunk_index + k].content_id);
    }
    return out;
}

// The bytes the local chunks give for a content id, checked against the
// digest they come with.
std::optional<std::string> read_local(const LocalChunks& chunks, std::string_view content_id) {
    // One MiB of room for a single chunk; `read` fills the front of it and reports how many bytes
    // it used.
    base::Bytes room(1 << 20);
    auto read = chunks.read(content_id, room);
    if (!read) return std::nullopt;
    const base::ByteView plain(room.data(), read->size);
    // An EXPECT, so a wrong digest fails the test but the text is still returned to the caller.
    EXPECT_EQ(read->digest, base::sha256(plain));
    return std::string(base::as_text(plain));
}

// The content ids whose bytes the local chunks give.
std::set<std::string> keys_of(const LocalChunks& chunks, const format::ReleaseManifest& m) {
    // Asks for each id the manifest lists, reading and hashing the bytes each time. Local chunks
    // under ids that the manifest does not name would go unnoticed here.
    std::set<std::string> out;
    for (const auto& c : m.chunks)
        if (read_local(chunks, c.content_id)) out.insert(c.content_id);
    return out;
}

// Fills in just the two ids, which are enough to locate the managed folder and the kept container.
runtime::InstallationState state_for(const format::ReleaseManifest& m) {
    runtime::InstallationState s;
    s.game_id = m.game_id;
    s.active_release_id = m.release_id;
    return s;
}

// The release's files laid out in its managed folder, as an install leaves them.
void lay_out(const fs::path& root, const format::ReleaseManifest& m, const std::vector<qt::FixtureFile>& files) {
    auto folder = runtime::managed_release_dir(root, m.game_id, m.release_id);
    for (const auto& f : files) {
        fs::create_directories((folder / f.relative_path).parent_path());
        // A failed ASSERT leaves this helper, not the test that called it, so the test would go on
        // with an incomplete folder.
        ASSERT_TRUE(base::write_file(folder / f.relative_path, base::as_bytes(f.content)));
    }
}

}  // namespace

TEST(LocalChunks, NothingWithoutAPreviousStateOrManifest) {
    qt::ReleaseWorld w;
    auto files = qt::sample_game_files();
    auto release = w.publish("g", "r1", files);
    // The files are really there, so the empty results below come from the null state and the null
    // manifest, not from a lack of content.
    lay_out(w.root(), release.manifest(), files);
    auto state = state_for(release.manifest());
    EXPECT_TRUE(collect_local_chunks(w.root(), nullptr, &release.manifest(), nullptr).empty());
    EXPECT_TRUE(collect_local_chunks(w.root(), &state, nullptr, nullptr).empty());
}

TEST(LocalChunks, IntactInstalledFilesGiveTheirChunksAndAChangedFileNone) {
    qt::ReleaseWorld w;
    auto files = qt::sample_game_files();
    auto release = w.publish("g", "r1", files);
    const auto& m = release.manifest();
    lay_out(w.root(), m, files);
    auto folder = runtime::managed_release_dir(w.root(), "g", "r1");
    auto bytes = *base::read_file(folder / "game" / "script.rpyc");
    bytes.back() ^= 1;  // the last byte: the chunks before it are unchanged, yet none is taken
    ASSERT_TRUE(base::write_file(folder / "game" / "script.rpyc", bytes));
    // Kept container present but never opened while installed files give chunks.
    fs::create_directories(runtime::cached_container_path(w.root(), "g", "r1").parent_path());
    // The container holds the chunks of the altered script too, and the key to open it is passed
    // below. If it were read as well, those chunks would appear in the result and break the
    // comparison.
    fs::copy_file(release.container, runtime::cached_container_path(w.root(), "g", "r1"));

    auto state = state_for(m);
    auto chunks = collect_local_chunks(w.root(), &state, &m, &*release.data_key);
    EXPECT_EQ(keys_of(chunks, m), content_ids_of(m, {"Game.sh", "game/images/bg.png", "lib/py3-linux-x86_64/python"}));

    const auto& entry = m.chunks[m.files[2].first_chunk_index];  // game/images/bg.png, first chunk
    auto plain = read_local(chunks, entry.content_id);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hex_of(*plain), entry.content_id);
    // Changed after collection: the chunk is no longer to be had.
    auto bg = folder / "game" / "images" / "bg.png";
    auto changed = *base::read_file(bg);
    changed[0] ^= 1;
    ASSERT_TRUE(base::write_file(bg, changed));
    // The bytes are read from the file when asked for and checked again, so a change made after
    // collection gives no chunk instead of wrong content.
    EXPECT_FALSE(read_local(chunks, entry.content_id));
}

TEST(LocalChunks, SlicesPastTheEndLeaveTheOffsetAndMismatchesStillAdvanceIt) {
    qt::ReleaseWorld w;
    // "AAAABCD": a 4-byte slice, a 10-byte one past the end (skipped, offset
    // stays 4), a 1-byte "B" whose listed id is wrong (offset moves on), then
    // "CD", and an index beyond the list.
    format::ReleaseManifest m;
    m.game_id = "g";
    m.release_id = "r1";
    auto entry = [](std::string id, std::uint32_t size) {
        format::ManifestChunkEntry c;
        c.content_id = std::move(id);
        c.uncompressed_size = size;
        return c;
    };
    // The 10-byte slice would end at 14, past the 7 bytes, so the offset stays 4. "B" covers 4 to
    // 5, its id does not match, and the offset still becomes 5, which puts "CD" at 5 to 7. Had the
    // mismatch left the offset at 4, "BC" would be hashed instead and the last chunk lost.
    m.chunks = {entry(hex_of("AAAA"), 4), entry(hex_of("0123456789"), 10), entry(hex_of("not B"), 1),
                entry(hex_of("CD"), 2)};
    // The file claims five chunks where the list has four. Its whole-file hash is right, so the
    // file is accepted and the slices are examined one by one.
    m.files = {format::ManifestFileEntry{0, "f.bin", "other", false, 7, 7, 0, 5, hex_of("AAAABCD")}};
    lay_out(w.root(), m, {{"f.bin", "AAAABCD"}});
    auto state = state_for(m);
    auto chunks = collect_local_chunks(w.root(), &state, &m, nullptr);
    EXPECT_EQ(keys_of(chunks, m), (std::set<std::string>{hex_of("AAAA"), hex_of("CD")}));
    EXPECT_EQ(read_local(chunks, hex_of("CD")), "CD");
}

TEST(LocalChunks, WithoutInstalledFilesTheKeptContainerGivesWhatItCanOpen) {
    for (bool encrypted : {false, true}) {
        for (bool with_key : {false, true}) {
            qt::ReleaseWorld w;
            // Set before publishing, because the container is built from these options.
            if (!encrypted) {
                w.containers().options().unencrypted = true;
                w.containers().options().key_wrap.reset();
            }
            auto release = w.publish("g", "r1", qt::sample_game_files());
            const auto& m = release.manifest();
            fs::create_directories(runtime::cached_container_path(w.root(), "g", "r1").parent_path());
            fs::copy_file(release.container, runtime::cached_container_path(w.root(), "g", "r1"));
            auto state = state_for(m);
            const base::Key32* key = with_key && release.data_key ? &*release.data_key : nullptr;
            auto chunks = collect_local_chunks(w.root(), &state, &m, key);
            // Of the four combinations, this is the one in which the container cannot be opened.
            // The result is then empty rather than an error, and the chunks have to come from
            // elsewhere.
            if (encrypted && !with_key) {
                EXPECT_TRUE(chunks.empty());
                continue;
            }
            std::set<std::string> all;
            for (const auto& c : m.chunks) all.insert(c.content_id);
            EXPECT_EQ(keys_of(chunks, m), all);
            auto plain = read_local(chunks, m.chunks[0].content_id);
            ASSERT_TRUE(plain);
            EXPECT_EQ(hex_of(*plain), m.chunks[0].content_id);
        }
    }
}

// Installed files whose whole hashes match but none of whose slices proves
// its content id give no chunk: the kept container is read then.
TEST(LocalChunks, InstalledFilesWithOnlyUnprovenSlicesLeaveItToTheKeptContainer) {
    qt::ReleaseWorld w;
    auto files = qt::sample_game_files();
    auto release = w.publish("g", "r1", files);
    // A copy, so the container keeps its true ids while the manifest passed to collection has
    // shifted ones.
    auto m = release.manifest();
    // Each chunk entry names the next one's content: every slice is a
    // candidate, none proves itself.
    const std::string first = m.chunks.front().content_id;
    // Ids a, b, c become b, c, a. Each step reads an entry not yet overwritten, and the first id
    // is saved beforehand for the last place.
    for (std::size_t i = 0; i + 1 < m.chunks.size(); ++i) m.chunks[i].content_id = m.chunks[i + 1].content_id;
    m.chunks.back().content_id = first;
    lay_out(w.root(), m, files);
    fs::create_directories(runtime::cached_container_path(w.root(), "g", "r1").parent_path());
    fs::copy_file(release.container, runtime::cached_container_path(w.root(), "g", "r1"));

    auto state = state_for(m);
    auto chunks = collect_local_chunks(w.root(), &state, &m, &*release.data_key);
    // The shift reorders the ids without adding or losing one, so this set equals the container's
    // own and a full match means that all of them came from there.
    std::set<std::string> all;
    for (const auto& c : m.chunks) all.insert(c.content_id);
    EXPECT_EQ(keys_of(chunks, m), all);
}

TEST(StagedChunks, OnlyA64DigitHashNamesAStoredChunk) {
    qt::ReleaseWorld w;
    fs::create_directories(w.store());
    // `upper` has the right length but the wrong case, so it must be refused as a name even though
    // its digits are valid hex.
    const std::string present(64, 'a'), folder(64, 'b'), upper(64, 'C');
    ASSERT_TRUE(base::write_file(w.chunk_path(present), base::as_bytes("stored")));
    fs::create_directories(w.chunk_path(folder));
    // A file that a malformed hash would name if it were made into a path.
    ASSERT_TRUE(base::write_file(w.store().parent_path() / "x.chunk", base::as_bytes("outside")));

    auto got = read_staged_chunk(w.store(), present);
    ASSERT_TRUE(got);
    EXPECT_EQ(base::as_text(*got), "stored");
    // The last value is also 64 characters long, 61 digits plus "/..", so a check of the length
    // alone would let it through.
    for (const std::string& hash :
         std::vector<std::string>{upper, std::string(63, 'a'), "../x", std::string(61, 'a') + "/.."}) {
        auto missing = read_staged_chunk(w.store(), hash);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "Missing chunk '" + hash + "' from chunk provider");
    }
    // A well-formed hash whose path is a folder gives an I/O error, not a missing chunk: something
    // is there but cannot be read.
    auto unreadable = read_staged_chunk(w.store(), folder);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "I/O error: Is a directory (os error 21)");
}

TEST(StagedChunks, DecodingChecksKindsNonceAndContentIdInOrder) {
    qt::ReleaseWorld w;
    auto release = w.publish("g", "r1", qt::sample_game_files());
    const auto& m = release.manifest();
    const auto& good = m.chunks[0];
    auto stored = *base::read_file(w.chunk_path(good.stored_hash_hex));

    auto plain = decode_manifest_chunk(stored, m, good, &*release.data_key);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(format::digest_to_hex(base::sha256(*plain)), good.content_id);

    // Each row alters a good entry and gives the exact error. The lambdas capture nothing, so they
    // convert to the plain function pointer.
    struct Case {
        void (*change)(format::ManifestChunkEntry&);
        bool with_key;
        const char* text;
    } cases[] = {
        {[](auto& c) { c.compression = 2; }, true,
         "Format error: Malformed file index: unknown compression discriminant 2"},
        {[](auto& c) { c.encryption = 7; }, true,
         "Format error: Malformed file index: unknown encryption discriminant 7"},
        {[](auto& c) { c.nonce_hex = "zz"; }, true, "Format error: Malformed chunk table: invalid chunk nonce hex"},
        {[](auto& c) {
             // Two faults at once: the nonce has an odd number of digits and the content id is not
             // hex. The nonce is the one reported, which fixes the order of the checks.
             c.nonce_hex = "abc";
             c.content_id = "x";
         },
         true, "Format error: Malformed chunk table: invalid chunk nonce hex"},
        {[](auto& c) {
             // An empty nonce is valid hex for zero bytes, so it fails on length instead. With
             // encryption and compression both set to 0 the length is still checked.
             c.nonce_hex = "";
             c.encryption = 0;
             c.compression = 0;
         },
         true, "Format error: Malformed chunk table: chunk nonce must be 24 bytes"},
        {[](auto& c) { c.content_id = "0g"; }, true, "Format error: Malformed chunk table: invalid content_id hex"},
        {[](auto& c) { c.content_id = "00"; }, true,
         "Format error: Malformed chunk table: content_id must be 32 bytes"},
        {[](auto&) {}, false,
         "Format error: Missing decryption key: container is encrypted, provide authorized DEK or KEK"},
        {[](auto& c) { c.file_id += 1; }, true,
         "Format error: Decryption / AEAD authentication failed for chunk 0 (tampered ciphertext, wrong key, or "
         "mismatched associated data)"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that one change does not carry over into the next. In the
        // last row nothing is malformed, yet another `file_id` alone makes authentication fail: a
        // stored chunk is bound to the file it belongs to.
        auto entry = good;
        c.change(entry);
        auto failed = decode_manifest_chunk(stored, m, entry, c.with_key ? &*release.data_key : nullptr);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(failed.error().message(), c.text);
    }
}
