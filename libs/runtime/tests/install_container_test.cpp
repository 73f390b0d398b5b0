/*
 * Runs install_container against containers built on the spot and checks both the returned state
 * and what is left on disk. InstallWorld holds a temporary runtime root and a container fixture
 * whose options a test sets before it writes a container; those options stay set for later
 * containers of the same world. The tests cover a full install, refusals, failures part way,
 * updates, reinstalls and copies cut short. Expected paths come mostly from the layout functions,
 * and in the first test from literal names, which pins the layout itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cut_short.hpp"
#include "install_fixture.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/layout.hpp"

using namespace quorvel;
using namespace quorvel::runtime;
namespace qt = quorvel::testing;
using qt::InstallWorld;
namespace fs = std::filesystem;

namespace {

// Uses the fixture's own public key and KEK, so a failure here comes from the container or the
// disk and not from the keys. Tests that need other keys call install_container directly.
RuntimeResult<InstallationState> install(InstallWorld& w, const fs::path& container) {
    return install_container(w.root, container, w.containers.signing_key().public_key(), w.containers.kek());
}

// Counts folders as well as files, at every depth. A root that does not exist counts as zero, so
// zero alone does not prove that the folder was made.
std::size_t entries_below(const fs::path& root) {
    if (!fs::exists(root)) return 0;
    return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(root), {}));
}

// The bytes this process has written so far by the kernel's count (every
// thread's, those that have ended included), or nothing where the kernel
// keeps no count.
std::optional<std::uint64_t> bytes_written_so_far() {
    // Each line of this file is a key ending in a colon and a number, so the loop reads them in
    // pairs.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        if (!(io >> value)) break;
        // wchar counts the bytes handed to write calls, whether or not they have reached the disk.
        if (key == "wchar:") return value;
    }
    return std::nullopt;
}

// Flips a bit in the middle of the container's first stored chunk.
void corrupt_first_chunk(const fs::path& container) {
    // The ASSERT macros return from this function only, which must therefore return void; the
    // calling test goes on after a failure here.
    auto reader = format::open_container(container);
    ASSERT_TRUE(reader);
    auto stored = format::read_stored_chunk(*reader, 0);
    ASSERT_TRUE(stored);
    auto bytes = *base::read_file(container);
    // The chunk's place in the file is found by searching for its stored bytes, so the helper
    // needs no knowledge of the container's offsets.
    auto at = std::search(bytes.begin(), bytes.end(), stored->begin(), stored->end());
    ASSERT_NE(at, bytes.end());
    // One changed bit leaves the size and the layout as they were, so the container still opens
    // and the damage shows only when the chunk is decrypted.
    at[static_cast<long>(stored->size() / 2)] ^= 0x01;
    ASSERT_TRUE(base::write_file(container, bytes));
}

}  // namespace

TEST(InstallContainer, InstallsAnEncryptedReleaseWithItsCopiesManifestAndState) {
    InstallWorld w;
    // The quotes in the name show that it is kept as given, while the id "Demo Game" is what
    // folder names are made from.
    w.containers.options().game_name = "Demo \"Game\"";
    auto container = w.container("Demo Game", "1.0 beta");
    // Opened separately from the install, to have the root hash and the manifest to compare with.
    auto reader = format::open_container(container);
    ASSERT_TRUE(reader);

    auto state = install(w, container);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->game_id, "Demo Game");
    EXPECT_EQ(state->game_name, "Demo \"Game\"");
    EXPECT_EQ(state->active_release_id, "1.0 beta");
    EXPECT_FALSE(state->previous_release_id);
    EXPECT_EQ(state->platform, "linux-x86_64");
    EXPECT_EQ(state->entry_point, "Game.sh");
    EXPECT_FALSE(state->distribution_id);
    EXPECT_EQ(state->package_root_hash_hex, format::digest_to_hex(reader->root_hash));
    // A first install sets both times to the same value.
    EXPECT_EQ(state->installed_at, state->updated_at);
    EXPECT_EQ(state->total_original_size, reader->authentication->manifest.total_original_size);
    EXPECT_EQ(state->file_count, 5u);
    // What is returned must equal what was saved and can be read back.
    EXPECT_EQ(*read_installation_state(w.root, "Demo Game"), *state);

    const fs::path game = w.root / "Installations" / "Demo_Game";
    // The space and the dot are both replaced in folder names: "1.0 beta" becomes 1_0_beta and
    // "Demo Game" becomes Demo_Game. The state keeps the ids unchanged.
    EXPECT_EQ(qt::tree_of(game / "runtime" / "managed" / "1_0_beta"), qt::tree_of(qt::sample_game_files()));
    EXPECT_EQ(entries_below(game / "runtime" / "staging"), 0u);
    // The container is kept twice, byte for byte: once under its release, and once as the
    // installation's current container.
    EXPECT_EQ(*base::read_file(game / "containers" / "1_0_beta.qvl"), *base::read_file(container));
    EXPECT_EQ(*base::read_file(game / "container.qvl"), *base::read_file(container));
    EXPECT_EQ(*base::read_text_file(game / "manifests" / "1_0_beta.manifest.json"),
              format::manifest_to_pretty_json(reader->authentication->manifest));
    for (const char* sub : {"saves", "persistent", "preferences", "logs"})
        EXPECT_TRUE(fs::is_directory(w.root / "UserData" / "Demo_Game" / sub));
}

TEST(InstallContainer, AnUnencryptedContainerNeedsNoKek) {
    InstallWorld w;
    w.containers.options().unencrypted = true;
    // The wrapped key is taken out too, so the container holds nothing that a KEK could open; the
    // random key passed below must not matter.
    w.containers.options().key_wrap.reset();
    auto container = w.container("g", "r1");
    auto state =
        install_container(w.root, container, w.containers.signing_key().public_key(), format::generate_random_key());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(qt::tree_of(managed_release_dir(w.root, "g", "r1")), qt::tree_of(qt::sample_game_files()));
}

TEST(InstallContainer, RefusalsChangeNothingOnDisk) {
    InstallWorld w;
    // Made while the options are still intact. It is used with a wrong KEK further down, so only
    // the key is at fault there.
    auto good = w.container("g", "r1");

    // Encrypted without a wrapped key.
    w.containers.options().key_wrap.reset();
    // The option is cleared only after the good container is written, and set again below so that
    // the next ones differ by their signer alone.
    auto no_dek = w.container("g", "r2");
    // Signed by another key than the trusted one.
    w.containers.options().key_wrap = format::KeyWrap{w.containers.kek(), "kek-local-v1"};
    auto other_key = base::Ed25519SigningKey::generate();
    // The options keep a pointer, so other_key has to outlive the containers written with it.
    w.containers.options().signing_key = &other_key;
    auto foreign = w.container("g", "r3");
    // The same, with a chunk broken too: the signature is checked beside the
    // extraction, and its refusal is still the one reported.
    auto foreign_broken = w.container("g", "r4");
    corrupt_first_chunk(foreign_broken);

    struct Case {
        fs::path container;
        base::Key32 kek;
        std::string text;
    } cases[] = {
        {no_dek, w.containers.kek(),
         "Container format/security error: Missing decryption key: container is encrypted, provide authorized DEK "
         "or KEK"},
        {foreign, w.containers.kek(),
         "Container format/security error: Invalid Ed25519 release signature: manifest signer does not match "
         "trusted platform Ed25519 public key"},
        {foreign_broken, w.containers.kek(),
         "Container format/security error: Invalid Ed25519 release signature: manifest signer does not match "
         "trusted platform Ed25519 public key"},
        {good, format::generate_random_key(),
         "Container format/security error: DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)"},
        {w.dir.path() / "missing.qvl", w.containers.kek(),
         "Container format/security error: I/O error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto state = install_container(w.root, c.container, w.containers.signing_key().public_key(), c.kek);
        ASSERT_FALSE(state);
        EXPECT_TRUE(state.error().is<runtime_error::Format>());
        EXPECT_EQ(format_runtime_error(state.error()), c.text);
        // The root did not exist before the first case, and no case may create it. A case that
        // left something behind would also fail the ones after it.
        EXPECT_FALSE(fs::exists(w.root)) << c.text;
    }
}

// The signed block is checked beside the extraction, and its refusal stops
// the extraction: a container refused for its signer costs about its check,
// however much it holds. Counted in bytes written, an extraction that went on
// would put all of the container's 32 MiB into staging.
TEST(InstallContainer, ARefusalStopsTheExtractionBesideIt) {
    InstallWorld w;
    auto other_key = base::Ed25519SigningKey::generate();
    w.containers.options().signing_key = &other_key;
    w.containers.options().game_id = "g";
    w.containers.options().release_id = "r1";
    // Chunks of 1 MiB split each 8 MiB file into many pieces, so there are many points at which
    // the extraction can stop.
    w.containers.options().chunk_size = 1 << 20;
    std::vector<qt::FixtureFile> files;
    std::uint64_t total = 0;
    for (char salt : {'a', 'b', 'c', 'd'}) {
        files.push_back(
            {std::string("game/archive-") + salt + ".rpa", qt::compressible_text(std::size_t{8} << 20, salt)});
        total += files.back().content.size();
    }
    auto written = w.containers.write(files, "refused.qvl");
    ASSERT_TRUE(written) << written.error().message();
    files.clear();

    // Read after the container is written, so that the fixture's own output is not counted.
    const auto before = bytes_written_so_far();
    if (!before) GTEST_SKIP() << "the kernel keeps no count of bytes written";
    auto state = install(w, w.containers.path("refused.qvl"));
    const std::uint64_t during = *bytes_written_so_far() - *before;
    ASSERT_FALSE(state);
    EXPECT_EQ(format_runtime_error(state.error()),
              "Container format/security error: Invalid Ed25519 release signature: manifest signer does not match "
              "trusted platform Ed25519 public key");
    // The total is 33,554,432 bytes and the limit a quarter of it, 8,388,608. The margin allows
    // for what the extraction writes before the refusal reaches it.
    EXPECT_LT(during, total / 4) << during << " bytes written of " << total;
    EXPECT_FALSE(fs::exists(w.root));
}

TEST(InstallContainer, AFailedExtractionRemovesItsStagingFolderAndKeepsTheActiveRelease) {
    InstallWorld w;
    // A good release first, so that there is an active one for the failed install to leave alone.
    ASSERT_TRUE(install(w, w.container("g", "r1")));
    auto before = *read_installation_state(w.root, "g");

    auto container = w.container("g", "r2", 'b');
    corrupt_first_chunk(container);

    auto state = install(w, container);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(),
              "Container format/security error: Decryption / AEAD authentication failed for chunk 0 (tampered "
              "ciphertext, wrong key, or mismatched associated data)");
    // Neither a partly extracted folder nor its parent entries may remain under staging, and r2
    // must not appear among the managed releases.
    EXPECT_EQ(entries_below(staging_root_dir(w.root, "g")), 0u);
    EXPECT_FALSE(fs::exists(managed_release_dir(w.root, "g", "r2")));
    EXPECT_TRUE(fs::exists(managed_release_dir(w.root, "g", "r1")));
    // The whole state is compared, so even a changed update time would count as a failure.
    EXPECT_EQ(*read_installation_state(w.root, "g"), before);
}

TEST(InstallContainer, ANewReleaseRecordsThePreviousOneAndKeepsItsFiles) {
    InstallWorld w;
    auto first = install(w, w.container("g", "A"));
    ASSERT_TRUE(first);
    // Salt 'b' gives other file contents, hence the different root hash checked below.
    auto second = install(w, w.container("g", "B", 'b'));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->previous_release_id, "A");
    EXPECT_NE(second->package_root_hash_hex, first->package_root_hash_hex);
    for (const char* release : {"A", "B"}) {
        EXPECT_TRUE(fs::is_directory(managed_release_dir(w.root, "g", release)));
        EXPECT_TRUE(fs::exists(cached_container_path(w.root, "g", release)));
        EXPECT_TRUE(fs::exists(cached_manifest_path(w.root, "g", release)));
    }
    // The current container follows the newest release, while the copies kept for A and B stay
    // side by side.
    EXPECT_EQ(*base::read_file(installation_container_path(w.root, "g")),
              *base::read_file(w.containers.path("g_B.qvl")));
}

TEST(InstallContainer, ReinstallingTheActiveReleaseReplacesItAndClearsThePrevious) {
    InstallWorld w;
    ASSERT_TRUE(install(w, w.container("g", "A")));
    auto b = w.container("g", "B", 'b');
    ASSERT_TRUE(install(w, b));
    // A file the release does not contain. It must be gone after the reinstall, which shows that
    // the folder is replaced and not written over.
    ASSERT_TRUE(base::write_file(managed_release_dir(w.root, "g", "B") / "stray.txt", base::as_bytes("x")));
    auto again = install(w, b);
    ASSERT_TRUE(again);
    // Before this, the state had B active and A as previous. Installing B over itself must not
    // record B as its own predecessor, and A is not carried over either.
    EXPECT_FALSE(again->previous_release_id);
    EXPECT_FALSE(fs::exists(managed_release_dir(w.root, "g", "B") / "stray.txt"));
}

TEST(InstallContainer, KeptContainersStayWholeWhenTheirCopyIsCutShort) {
    InstallWorld w;
    ASSERT_TRUE(install(w, w.container("g", "A")));
    // Taken from the cached copy, because the second container below is written under the same
    // name, g_A.qvl.
    const base::Bytes first = *base::read_file(cached_container_path(w.root, "g", "A"));
    const auto state = *read_installation_state(w.root, "g");
    // The same release again, in a container of other bytes.
    const fs::path second_path = w.container("g", "A", 'b');
    const base::Bytes second = *base::read_file(second_path);
    ASSERT_NE(second, first);
    // The container has to be larger than the limit, or its copy would succeed and the test would
    // prove nothing.
    ASSERT_GT(second.size(), 3072u);

    // Files may not grow past 3 KiB: every file of the release extracts, and
    // the copies of the container fail part way.
    auto cut = qt::run_with_file_size_limit(3072, [&] {
        auto again = install(w, second_path);
        return again || again.error().message() != "I/O error: File too large (os error 27)";
    });
    ASSERT_EQ(cut, std::optional<bool>(false));
    // Both kept copies and the state must still be those of the first install, and no replacement
    // file may lie beside them.
    EXPECT_EQ(*base::read_file(cached_container_path(w.root, "g", "A")), first);
    EXPECT_EQ(*base::read_file(installation_container_path(w.root, "g")), first);
    EXPECT_EQ(*read_installation_state(w.root, "g"), state);
    for (const fs::path& folder :
         {installation_dir(w.root, "g"), cached_container_path(w.root, "g", "A").parent_path()})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(base::is_replacement_temporary(entry.path().filename().string())) << entry.path();

    // Without the limit the same container installs, so the failure left nothing that blocks a
    // later attempt.
    ASSERT_TRUE(install(w, second_path));
    EXPECT_EQ(*base::read_file(cached_container_path(w.root, "g", "A")), second);
    EXPECT_EQ(*base::read_file(installation_container_path(w.root, "g")), second);
}

TEST(InstallContainer, ABrokenStateIsReplacedWithoutAPreviousRelease) {
    InstallWorld w;
    fs::create_directories(installation_dir(w.root, "g"));
    // Text that does not parse as a state. The install must go on as if there were none, instead
    // of failing on it.
    ASSERT_TRUE(base::write_file(installation_state_path(w.root, "g"), base::as_bytes("{broken")));
    auto state = install(w, w.container("g", "A"));
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_FALSE(state->previous_release_id);
}

TEST(InstallContainer, InstallingFromTheCachedCopyItselfSkipsThatCopy) {
    InstallWorld w;
    ASSERT_TRUE(install(w, w.container("g", "A")));
    // Removed so that the comparison at the end can only pass if this install writes it again.
    fs::remove(installation_container_path(w.root, "g"));
    // The cached copy named with a doubled separator and a "." component.
    const fs::path cached = cached_container_path(w.root, "g", "A");
    // The result ends in containers//./ and the file name: another spelling of the same file,
    // which a plain string comparison would take for a different one.
    const fs::path written_otherwise = cached.parent_path().string() + "//./" + cached.filename().string();
    auto state = install(w, written_otherwise);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*base::read_file(installation_container_path(w.root, "g")), *base::read_file(cached));
}

// Doubled separators, "." components and a trailing slash make no difference. ".." is not
// resolved, since x might be a link that leads elsewhere; relative paths are not completed, and
// letter case counts.
TEST(InstallContainer, PathsCompareAsWritten) {
    EXPECT_TRUE(same_path_as_written("/a//b/./c", "/a/b/c"));
    EXPECT_TRUE(same_path_as_written("a/b/", "a/b"));
    EXPECT_FALSE(same_path_as_written("/a/x/../b", "/a/b"));
    EXPECT_FALSE(same_path_as_written("a/b", "/a/b"));
    EXPECT_FALSE(same_path_as_written("a/B", "a/b"));
}
