/*
 * Checks what prepare_platform_context does to the disk and what it returns, on a first start, a
 * later start and a start whose data root cannot be made. Each test has a temporary folder of its
 * own, so none depends on another's files. The clean-up tests call the function once to lay out
 * the data root, plant files with touch, call it again and then look at which paths are left. What
 * must stay matters as much there as what must go, since clean-up runs over folders that also hold
 * installed state.
 */
#include <gtest/gtest.h>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/launcher/platform_keys.hpp"
#include "quorvel/launcher/startup.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;

namespace {

// Makes the missing parent folders first, so a test can name a deep path directly. ASSERT_TRUE
// returns from this helper only: after a failed write the calling test is marked as failed but
// still runs on.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::write_file(path, base::as_bytes("x")));
}

TEST(Startup, FirstStartMakesTheDataRootTheKeysAndTheRuntimeRoot) {
    quorvel::testing::TempDir dir;
    const fs::path data_root = dir.path() / "deep" / "Quorvel";
    ManagedPlatformContext context = prepare_platform_context(data_root);
    EXPECT_EQ(context.data_root, data_root);
    EXPECT_EQ(context.runtime_root, data_root / "QuorvelRuntime");
    EXPECT_TRUE(fs::is_directory(context.runtime_root));
    EXPECT_EQ(context.key_version, "kek-local-v1");
    EXPECT_EQ(context.verifying_key, context.signing_key.public_key());
    EXPECT_TRUE(fs::exists(data_root / "local-platform-keys.json"));
    // Nothing else is made before a command needs it.
    EXPECT_FALSE(fs::exists(data_root / "r2-staging"));
    EXPECT_FALSE(fs::exists(data_root / "compiled-packages"));
}

TEST(Startup, LaterStartKeepsTheKeysAndClearsWhatTheLastRunLeft) {
    quorvel::testing::TempDir dir;
    const fs::path data_root = dir.path() / "data";
    ManagedPlatformContext first = prepare_platform_context(data_root);

    const fs::path runtime = first.runtime_root;
    // Under Sessions the folder's name does not matter: both this one and "other" must go, while a
    // plain file lying directly there stays.
    touch(runtime / "Sessions" / "s_0123456789abcdef01234567" / "game.sh");
    touch(runtime / "Sessions" / "other" / "file");
    touch(runtime / "Sessions" / "notes.txt");
    touch(runtime / "Installations" / "g1" / "runtime" / "managed" / "r1" / "game.sh");
    touch(runtime / "Installations" / "g1" / "state.json");
    touch(runtime / "Installations" / "g1" / "manifests" / "r1.manifest.json");
    // g2 has no state.json, so its runtime folder must go even without a recorded state.
    touch(runtime / "Installations" / "g2" / "runtime" / "staging" / "x");
    touch(runtime / "Installations" / "stray-file");

    ManagedPlatformContext second = prepare_platform_context(data_root);
    // Equal seeds and keks show that the second start took up the existing keys; replacing them
    // would fail here.
    EXPECT_EQ(second.signing_key.seed(), first.signing_key.seed());
    EXPECT_EQ(second.kek, first.kek);
    EXPECT_FALSE(fs::exists(runtime / "Sessions" / "s_0123456789abcdef01234567"));
    EXPECT_FALSE(fs::exists(runtime / "Sessions" / "other"));
    EXPECT_TRUE(fs::exists(runtime / "Sessions" / "notes.txt"));
    EXPECT_FALSE(fs::exists(runtime / "Installations" / "g1" / "runtime"));
    EXPECT_FALSE(fs::exists(runtime / "Installations" / "g2" / "runtime"));
    EXPECT_TRUE(fs::exists(runtime / "Installations" / "g1" / "state.json"));
    EXPECT_TRUE(fs::exists(runtime / "Installations" / "g1" / "manifests" / "r1.manifest.json"));
    EXPECT_TRUE(fs::exists(runtime / "Installations" / "stray-file"));
}

TEST(Startup, TemporaryFilesThatAKillLeftBehindAreRemoved) {
    quorvel::testing::TempDir dir;
    const fs::path data_root = dir.path() / "data";
    const fs::path runtime = prepare_platform_context(data_root).runtime_root;
    const fs::path store = data_root / "r2-staging" / "shared-chunks";
    // The abandoned names below are a dot, the target's name, a dot, 16 hex digits and ".tmp":
    // manifest.json gives ".manifest.json.0123456789abcdef.tmp".
    const std::string chunk(64, 'a');

    // Left by writers that a kill stopped between writing and renaming.
    const fs::path abandoned[] = {
        data_root / ".local-platform-keys.json.0123456789abcdef.tmp",
        store / ("." + chunk + ".chunk.0123456789abcdef.tmp"),
        data_root / "compiled-packages" / ".g_r.qvl.0123456789abcdef.tmp",
        data_root / "r2-staging" / "games" / "g" / "releases" / "r" / ".manifest.json.0123456789abcdef.tmp",
        runtime / "Installations" / "g1" / ".state.json.0123456789abcdef.tmp",
        runtime / "Installations" / "g1" / "containers" / ".r1.qvl.0123456789abcdef.tmp",
        runtime / "Installations" / "g1" / "manifests" / ".r1.manifest.json.0123456789abcdef.tmp",
    };
    for (const auto& path : abandoned) touch(path);
    // Data, files of other names, and the temporary file of a writer at work.
    const fs::path kept[] = {
        store / (chunk + ".chunk"),
        data_root / "r2-staging" / "games" / "g" / "releases" / "r" / "manifest.json",
        runtime / "Installations" / "g1" / "state.json",
        runtime / "Installations" / "g1" / "state.json.tmp",
        runtime / "Installations" / "g1" / "manifests" / "r1.manifest.json",
        runtime / "UserData" / "g1" / "saves" / ".save.0123456789abcdef.tmp",
    };
    // Two of these come close to the pattern: state.json.tmp has no leading dot or hex digits, and
    // the save file matches it but lies under UserData, which clean-up must leave alone.
    for (const auto& path : kept) touch(path);
    // Stays in scope until the last check, so the replacement is still open during the clean-up,
    // in the same folder as an abandoned file.
    auto live = base::FileReplacement::begin(store / (chunk + ".chunk"));
    ASSERT_TRUE(live);

    prepare_platform_context(data_root);
    for (const auto& path : abandoned) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(live->temporary_path()));
}

TEST(Startup, DataRootThatCannotBeMadeStillGivesAContext) {
    quorvel::testing::TempDir dir;
    const fs::path blocked = dir.path() / "file";
    touch(blocked);
    // The parent is a regular file, so no folder can be made below it. The call must still return
    // its computed paths, because an exception would fail the test.
    ManagedPlatformContext context = prepare_platform_context(blocked / "Quorvel");
    EXPECT_EQ(context.runtime_root, blocked / "Quorvel" / "QuorvelRuntime");
    EXPECT_EQ(context.key_version, "kek-local-v1");
}

}  // namespace
