/*
 * Runs `apply_release_manifest` against releases published into a temporary world and checks what
 * it returns and what it leaves on disk. The tests follow an install through its stages: the
 * signed block is checked, files are assembled in a staging folder, the folder is promoted, the
 * manifest is cached and the state is written last. The failure tests break one stage at a time
 * and look at which traces of the earlier ones remain. Helpers at the top turn folders and fixture
 * files into sorted lists that can be compared directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cut_short.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/updater/apply.hpp"
#include "release_fixture.hpp"

using namespace quorvel;
using namespace quorvel::updater;
namespace qt = quorvel::testing;
namespace fs = std::filesystem;

namespace {

// The key argument replaces any `data_key` already in the options. A null key stands for a caller
// that cannot open encrypted chunks.
UpdaterResult<AppliedRelease> apply(qt::ReleaseWorld& w, const format::AuthenticationBlock& block,
                                    const base::Key32* data_key, ApplyOptions options = {}) {
    options.data_key = data_key;
    return apply_release_manifest(w.root(), block, w.store(), options);
}

// Passes a pointer into the release's own optional key, so the release must outlive the call; a
// release without a key passes null.
UpdaterResult<AppliedRelease> apply(qt::ReleaseWorld& w, const qt::PublishedRelease& release) {
    return apply(w, release.block, release.data_key ? &*release.data_key : nullptr);
}

// Lists path and content of each regular file, sorted because directory iteration has no fixed
// order. Folders are left out, so an extra empty folder would not show up in a comparison.
std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out.emplace_back(fs::relative(entry.path(), root).generic_string(), *base::read_text_file(entry.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the fixture files the same shape and order as the folder listing, so that equality means
// the same paths with the same bytes, with no file extra or lacking.
std::vector<std::pair<std::string, std::string>> tree_of(const std::vector<qt::FixtureFile>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : files) out.emplace_back(f.relative_path, f.content);
    std::sort(out.begin(), out.end());
    return out;
}

// A staging root that was never created counts as 0, the same as an empty one, since iterating
// over an absent folder would throw.
std::size_t staged_folders(const qt::ReleaseWorld& w, const std::string& game) {
    auto staging = runtime::staging_root_dir(w.root(), game);
    if (!fs::exists(staging)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(staging), {}));
}

std::string empty_hash() { return format::digest_to_hex(base::sha256(base::ByteView{})); }

}  // namespace

TEST(Apply, AFreshInstallAssemblesPromotesCachesAndRecords) {
    qt::ReleaseWorld w;
    auto files = qt::sample_game_files();
    auto release = w.publish("Demo Game", "1.0", files);
    auto applied = apply(w, release);
    ASSERT_TRUE(applied) << applied.error().message();

    const auto& state = applied->state;
    const auto& m = release.manifest();
    EXPECT_EQ(state.game_id, "Demo Game");
    EXPECT_EQ(state.active_release_id, "1.0");
    EXPECT_FALSE(state.previous_release_id);
    EXPECT_FALSE(state.distribution_id);
    EXPECT_EQ(state.package_root_hash_hex, m.package_root_hash_hex);
    EXPECT_EQ(state.entry_point, "Game.sh");
    EXPECT_EQ(state.total_original_size, m.total_original_size);
    EXPECT_EQ(state.file_count, m.file_count);
    EXPECT_FALSE(state.installed_at.empty());
    // The state handed back must equal the one read from disk, so callers may use it without
    // reading the file again.
    EXPECT_EQ(*runtime::read_installation_state(w.root(), "Demo Game"), state);

    EXPECT_FALSE(applied->plan.from_release_id);
    // With nothing installed no chunk is reusable, and the count is of manifest entries, so it
    // equals the length of the chunk list even if entries repeat.
    EXPECT_EQ(applied->plan.missing_chunk_count, m.chunks.size());

    const auto managed = runtime::managed_release_dir(w.root(), "Demo Game", "1.0");
    EXPECT_EQ(tree_of(managed), tree_of(files));
    for (const auto& f : files) {
        struct stat st {};
        ASSERT_EQ(::stat((managed / f.relative_path).c_str(), &st), 0);
        // Requires the execute bit for owner, group and others together: mode 0744 masks to 0100,
        // not 0111, and would count as not executable.
        EXPECT_EQ((st.st_mode & 0111) == 0111, f.executable) << f.relative_path;
    }
    // Compared as text, so the cached copy must match the manifest's pretty form byte for byte,
    // not just in meaning.
    EXPECT_EQ(*base::read_text_file(runtime::cached_manifest_path(w.root(), "Demo Game", "1.0")),
              format::manifest_to_pretty_json(m));
    EXPECT_TRUE(fs::is_directory(runtime::user_data_dir(w.root(), "Demo Game") / "saves"));
    EXPECT_EQ(staged_folders(w, "Demo Game"), 0u);
}

TEST(Apply, AnUpdateReusesTheInstalledReleaseAndKeepsItsInstallTime) {
    qt::ReleaseWorld w;
    auto a = w.publish("g", "A", qt::sample_game_files('a'));
    auto first = apply(w, a);
    ASSERT_TRUE(first);

    // Set after A is published, so that the new name reaches B's manifest alone and the state's
    // name can be seen to follow the update.
    w.containers().options().game_name = "Renamed";
    auto b_files = qt::sample_game_files('b');
    auto b = w.publish("g", "B", b_files);
    // The chunks that A already holds are taken from its files: B's stored
    // copies of them may be absent from the store.
    std::size_t removed = 0;
    // Collected as a set because a release may list the same content more than once.
    std::set<std::string> a_ids;
    for (const auto& c : a.manifest().chunks) a_ids.insert(c.content_id);
    for (const auto& c : b.manifest().chunks)
        if (a_ids.contains(c.content_id)) removed += fs::remove(w.chunk_path(c.stored_hash_hex));
    // Guards against a fixture in which A and B share nothing, where the test would pass without
    // proving any reuse.
    ASSERT_GT(removed, 0u);

    auto second = apply(w, b);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->state.previous_release_id, "A");
    EXPECT_EQ(second->state.installed_at, first->state.installed_at);
    EXPECT_EQ(second->state.game_name, "Renamed");
    EXPECT_EQ(second->state.package_root_hash_hex, b.manifest().package_root_hash_hex);
    EXPECT_EQ(second->plan.from_release_id, "A");
    // `fs::remove` adds 1 for a file it really deleted, while the plan counts manifest entries.
    // The two agree as long as each shared entry of B has a stored file of its own.
    EXPECT_EQ(second->plan.reusable_chunk_count, removed);
    EXPECT_EQ(tree_of(runtime::managed_release_dir(w.root(), "g", "B")), tree_of(b_files));
}

TEST(Apply, ReapplyingTheActiveReleaseReplacesItAndClearsThePrevious) {
    qt::ReleaseWorld w;
    ASSERT_TRUE(apply(w, w.publish("g", "A", qt::sample_game_files('a'))));
    auto b = w.publish("g", "B", qt::sample_game_files('b'));
    ASSERT_TRUE(apply(w, b));
    // A file that no manifest lists: it would survive if the new files were merged into the old
    // folder, and vanishes when the folder is replaced.
    ASSERT_TRUE(base::write_file(runtime::managed_release_dir(w.root(), "g", "B") / "stray", base::as_bytes("x")));
    auto again = apply(w, b);
    ASSERT_TRUE(again) << again.error().message();
    // B does not become its own predecessor, and the earlier A is dropped as well, so
    // `rollback_release` would now answer `NoPreviousRelease`.
    EXPECT_FALSE(again->state.previous_release_id);
    // The plan compares B with itself, hence B as the starting release and no missing chunks,
    // although the state names no previous one.
    EXPECT_EQ(again->plan.from_release_id, "B");
    EXPECT_EQ(again->plan.missing_chunk_count, 0u);
    EXPECT_FALSE(fs::exists(runtime::managed_release_dir(w.root(), "g", "B") / "stray"));
}

TEST(Apply, AStateWithoutItsCachedManifestStillNamesThePreviousRelease) {
    qt::ReleaseWorld w;
    ASSERT_TRUE(apply(w, w.publish("g", "A", qt::sample_game_files('a'))));
    // Without this file there is no manifest to compare with, so the plan starts from nothing. The
    // state file still records A as active, which is where the new previous id comes from.
    fs::remove(runtime::cached_manifest_path(w.root(), "g", "A"));
    auto b = apply(w, w.publish("g", "B", qt::sample_game_files('b')));
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_FALSE(b->plan.from_release_id);
    EXPECT_EQ(b->state.previous_release_id, "A");
}

TEST(Apply, TheSignedBlockIsCheckedBeforeAnythingIsWritten) {
    qt::ReleaseWorld w;
    auto release = w.publish("g", "r1", qt::sample_game_files());
    const auto& key = *release.data_key;
    auto other = base::Ed25519SigningKey::generate();

    // Signs the altered manifest anew, so that a refusal is due to the root hash itself and not to
    // a stale signature.
    auto with_root = [&](std::string root) {
        auto m = release.manifest();
        m.package_root_hash_hex = std::move(root);
        return w.resign(m);
    };
    // Uppercase digits decode to the same 32 bytes, so this root gets past the signature check. It
    // is refused afterwards because the comparison with the computed root is made on the text.
    auto upper = release.manifest().package_root_hash_hex;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // Changed without signing again, unlike the manifests that go through `resign`, so the
    // signature no longer fits the content.
    auto forged = release.block;
    forged.manifest.game_name = "changed after signing";
    auto empty_id = release.manifest();
    empty_id.release_id = "";

    // Each row pairs a block and options with the full error text. Of the short roots, 63 digits
    // are not whole bytes and fail as hex, while 62 digits decode cleanly to 31 bytes and fail on
    // length.
    struct Case {
        format::AuthenticationBlock block;
        ApplyOptions options;
        std::string text;
    } cases[] = {
        {with_root(std::string(63, 'a')), {}, "Format error: Invalid Ed25519 release signature: invalid root hash hex"},
        {with_root(std::string(62, 'a')),
         {},
         "Format error: Invalid Ed25519 release signature: root hash must be 32 bytes"},
        {with_root(upper),
         {},
         "Format error: Package root hash mismatch: signed manifest has " + upper + ", container computed " +
             release.manifest().package_root_hash_hex},
        {forged, {}, "Format error: Invalid Ed25519 release signature: Ed25519 signature verification failed"},
        {release.block,
         {.pinned_signer = other.public_key()},
         "Format error: Invalid Ed25519 release signature: manifest signer does not match trusted platform Ed25519 "
         "public key"},
        {w.resign(empty_id),
         {},
         "Format error: Container authentication block missing or malformed: manifest game_id and release_id must be "
         "non-empty"},
    };
    for (auto& c : cases) {
        auto applied = apply(w, c.block, &key, c.options);
        ASSERT_FALSE(applied) << c.text;
        EXPECT_EQ(applied.error().message(), c.text);
        // All rows share one world, so the root folder must stay absent through the whole loop.
        // The apply that succeeds has to come after it.
        EXPECT_FALSE(fs::exists(w.root())) << c.text;
    }

    // Without a pinned key, any signer the block names itself is accepted.
    auto foreign = format::sign_release_manifest(release.manifest(), other);
    EXPECT_TRUE(apply(w, foreign, &key));
}

TEST(Apply, FilesWithoutChunksAreEmptyAndMustHashAsEmpty) {
    for (bool good_hash : {true, false}) {
        qt::ReleaseWorld w;
        auto release = w.publish("g", "r1", qt::sample_game_files());
        auto m = release.manifest();
        // Zero sizes and zero chunks in both passes; the listed hash is what differs. The file has
        // no chunk that could fail, so a wrong hash has to be caught by the check of the finished
        // file.
        m.files.push_back(
            {99, "saves/.keep", "other", false, 0, 0, 0, 0, good_hash ? empty_hash() : std::string(64, '0')});
        auto applied = apply(w, w.resign(m), &*release.data_key);
        if (good_hash) {
            ASSERT_TRUE(applied) << applied.error().message();
            EXPECT_EQ(fs::file_size(runtime::managed_release_dir(w.root(), "g", "r1") / "saves" / ".keep"), 0u);
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().message(),
                      "Format error: File integrity check failed for 'saves/.keep': expected SHA-256 " +
                          std::string(64, '0') + ", computed " + empty_hash());
            EXPECT_EQ(staged_folders(w, "g"), 0u) << "removed with its staging folder";
        }
    }
}

TEST(Apply, ChunkFailuresKeepOrRemoveTheStagingFolderAsTheirCauseSays) {
    {
        // An altered stored chunk: the error names the entry's chunk_index, the staging folder goes.
        qt::ReleaseWorld w;
        auto release = w.publish("g", "r1", qt::sample_game_files());
        const auto& c = release.manifest().chunks[3];
        auto bytes = *base::read_file(w.chunk_path(c.stored_hash_hex));
        // Flips one bit and keeps the length, so the damage shows up when the chunk is
        // authenticated and not as a short read.
        bytes[0] ^= 1;
        ASSERT_TRUE(base::write_file(w.chunk_path(c.stored_hash_hex), bytes));
        auto applied = apply(w, release);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(),
                  "Format error: Decryption / AEAD authentication failed for chunk 3 (tampered ciphertext, wrong key, "
                  "or mismatched associated data)");
        EXPECT_EQ(staged_folders(w, "g"), 0u);
        // The release folder appears on promotion, which a failed assembly must never reach.
        EXPECT_FALSE(fs::exists(runtime::managed_release_dir(w.root(), "g", "r1")));
    }
    {
        // A chunk absent from the store: named by its stored hash; what was
        // written so far stays in the staging folder.
        qt::ReleaseWorld w;
        auto release = w.publish("g", "r1", qt::sample_game_files());
        const auto& m = release.manifest();
        const auto& c = m.chunks[m.files[2].first_chunk_index];  // the third file's first chunk
        fs::remove(w.chunk_path(c.stored_hash_hex));
        auto applied = apply(w, release);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), "Missing chunk '" + c.stored_hash_hex + "' from chunk provider");
        // Checked with ASSERT because the next line dereferences the first directory entry, which
        // is valid when there is one.
        ASSERT_EQ(staged_folders(w, "g"), 1u);
        auto staging = fs::directory_iterator(runtime::staging_root_dir(w.root(), "g"))->path();
        EXPECT_TRUE(staging.filename().string().starts_with("update_r1_"));
        EXPECT_TRUE(fs::exists(staging / "Game.sh"));
        EXPECT_TRUE(fs::exists(staging / "empty.txt"));
        // The third file exists although its first chunk could not be had: a file is created
        // before its chunks are fetched. The files before it are there too, and the fourth was not
        // begun.
        EXPECT_TRUE(fs::exists(staging / m.files[2].path));
        EXPECT_FALSE(fs::exists(staging / m.files[3].path));
    }
    {
        // Encrypted chunks and no data key.
        qt::ReleaseWorld w;
        auto release = w.publish("g", "r1", qt::sample_game_files());
        auto applied = apply(w, release.block, nullptr);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(),
                  "Format error: Missing decryption key: container is encrypted, provide authorized DEK or KEK");
        // A missing key is treated like an absent chunk: the staging folder stays, unlike after a
        // failed authentication.
        EXPECT_EQ(staged_folders(w, "g"), 1u);
    }
    {
        // A file whose chunks run past the end of the list.
        qt::ReleaseWorld w;
        auto release = w.publish("g", "r1", qt::sample_game_files());
        auto m = release.manifest();
        // The file asks for three chunks starting at the last one. In a list of 10 these are 9, 10
        // and 11, and the error names 10, the first index past the end.
        m.files[0].first_chunk_index = static_cast<std::uint32_t>(m.chunks.size() - 1);
        m.files[0].chunk_count = 3;
        auto applied = apply(w, w.resign(m), &*release.data_key);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(),
                  "Format error: Malformed chunk table: missing chunk " + std::to_string(m.chunks.size()));
    }
}

TEST(Apply, AStateThatCannotBeWrittenLeavesTheNewReleasePromotedButInactive) {
    qt::ReleaseWorld w;
    auto a = apply(w, w.publish("g", "A", qt::sample_game_files('a')));
    ASSERT_TRUE(a);
    // A folder in place of "state.json", which no file can replace.
    const fs::path state = runtime::installation_state_path(w.root(), "g");
    fs::remove(state);
    // The inner folder makes "state.json" non-empty, so a rename cannot replace it as it might an
    // empty one.
    fs::create_directories(state / "blocker");
    auto b = apply(w, w.publish("g", "B", qt::sample_game_files('b')));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "Runtime error: I/O error: Is a directory (os error 21)");
    // The folder and the cached manifest are both in place although the call failed, which shows
    // that the state is written after them. B's files exist, but no state names B as active.
    EXPECT_TRUE(fs::is_directory(runtime::managed_release_dir(w.root(), "g", "B")));
    EXPECT_TRUE(fs::exists(runtime::cached_manifest_path(w.root(), "g", "B")));
    EXPECT_TRUE(fs::exists(state / "blocker"));
}

TEST(Apply, ACachedManifestWriteCutShortKeepsTheOldOne) {
    qt::ReleaseWorld w;
    // Many small files: the manifest outgrows every file of the release.
    std::vector<qt::FixtureFile> files;
    // Each file holds 6 or 7 bytes, from "file 0" to "file 23", far below the 1024-byte limit used
    // later, so assembling them still works under it.
    for (int i = 0; i < 24; ++i) files.push_back({fmt::format("game/f{}.txt", i), fmt::format("file {}", i)});
    auto release = w.publish("g", "A", files);
    ASSERT_TRUE(apply(w, release));
    const fs::path cached = runtime::cached_manifest_path(w.root(), "g", "A");
    const std::string before = *base::read_text_file(cached);
    // The manifest must be clearly larger than the limit, or its write would succeed and the test
    // would prove nothing.
    ASSERT_GT(before.size(), 4096u);
    const auto state = *runtime::read_installation_state(w.root(), "g");

    // Applied again with files that may not grow past 1 KiB: the release is
    // assembled and promoted, and the manifest's write fails part way.
    auto cut = qt::run_with_file_size_limit(1024, [&] {
        // Gives true for any outcome other than the expected failure, so false is the good answer.
        // Comparing with an optional that holds false also rejects a run that gave no answer.
        auto again = apply(w, release);
        return again || again.error().message() != "I/O error: File too large (os error 27)";
    });
    ASSERT_EQ(cut, std::optional<bool>(false));
    EXPECT_EQ(*base::read_text_file(cached), before);
    // The old manifest is the one entry left in its folder: the interrupted write leaves no
    // partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(cached.parent_path()), {}), 1);
    EXPECT_EQ(*runtime::read_installation_state(w.root(), "g"), state);

    // Without the limit the same release applies again, so what the failed attempt left behind
    // does not block a retry.
    auto whole = apply(w, release);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*base::read_text_file(cached), format::manifest_to_pretty_json(release.manifest()));
}
