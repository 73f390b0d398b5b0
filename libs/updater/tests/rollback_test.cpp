/*
 * Runs installs, updates and rollbacks on real directories in a temporary tree and checks both the
 * state they return and what is left on disk. Each test publishes releases, brings the game to a
 * known active and previous release, then takes away or damages one source the rollback could use:
 * the managed directory, the chunk store or the cached manifest. A refused operation must report
 * its exact reason and leave the saved state as it was. The last test holds the game's claim while
 * other operations try to change it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "quorvel/base/io.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/updater/apply.hpp"
#include "quorvel/updater/rollback.hpp"
#include "release_fixture.hpp"

using namespace quorvel;
using namespace quorvel::updater;
namespace qt = quorvel::testing;
namespace fs = std::filesystem;

namespace {

// Releases A then B of game "g" installed from container files; they differ
// in every fact the state records.
struct TwoReleases : qt::ReleaseWorld {
    // The states as each install returned them, kept so that a rollback can be compared with the
    // release it restores.
    runtime::InstallationState a, b;

    // The order matters: installing B second makes it the active release and leaves A as the
    // previous one.
    TwoReleases() {
        install("A", "A.sh", "linux-x86_64", "Game A", 'a', a);
        install("B", "B.sh", "linux-arm64", "Game B", 'b', b);
    }

    void install(const std::string& release, const std::string& entry, const std::string& platform,
                 const std::string& name, char salt, runtime::InstallationState& out) {
        // These options stay set in the shared fixture from one call to the next, and publish
        // writes them into the container, so they have to be set before it.
        containers().options().entry_point = entry;
        containers().options().platform = platform;
        containers().options().game_name = name;
        auto files = qt::sample_game_files(salt);
        // Drops empty.txt, so A has five files and B four, which makes a wrong file_count visible
        // after a rollback.
        if (release == "B") files.pop_back();  // one file fewer
        auto published = publish("g", release, files);
        auto state = runtime::install_container(root(), published.container, containers().signing_key().public_key(),
                                                containers().kek());
        // This runs inside the constructor, so a failed install throws and ends the test before
        // any check sees a half-built world.
        if (!state) throw std::runtime_error(state.error().message());
        out = *state;
    }
};

}  // namespace

TEST(Rollback, SwapsTheReleasesAndTakesTheReleaseFactsFromTheCachedManifest) {
    TwoReleases w;
    // No chunk store is passed, so the rollback relies on A's managed directory, still in place
    // from its install.
    auto back = rollback_release(w.root(), "g");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->active_release_id, "A");
    EXPECT_EQ(back->previous_release_id, "B");
    EXPECT_EQ(back->entry_point, "A.sh");
    EXPECT_EQ(back->package_root_hash_hex, w.a.package_root_hash_hex);
    EXPECT_EQ(back->total_original_size, w.a.total_original_size);
    EXPECT_EQ(back->file_count, w.a.file_count);
    EXPECT_EQ(back->platform, "linux-arm64");  // B's: the state keeps its platform
    EXPECT_EQ(back->game_name, "Game B");
    EXPECT_EQ(back->installed_at, w.b.installed_at);
    // The returned state must also be the one saved on disk.
    EXPECT_EQ(*runtime::read_installation_state(w.root(), "g"), *back);

    // The first rollback made B the previous release, so a second one goes forward again; entry
    // point and file count then have to be B's.
    auto forth = rollback_release(w.root(), "g");
    ASSERT_TRUE(forth) << forth.error().message();
    EXPECT_EQ(forth->active_release_id, "B");
    EXPECT_EQ(forth->previous_release_id, "A");
    EXPECT_EQ(forth->entry_point, "B.sh");
    EXPECT_EQ(forth->file_count, w.b.file_count);
}

TEST(Rollback, FailuresLeaveTheStateAsItWas) {
    TwoReleases w;
    // Read once before the three failures and compared after the last, so a change made by any of
    // them shows.
    auto before = *runtime::read_installation_state(w.root(), "g");
    auto managed_a = runtime::managed_release_dir(w.root(), "g", "A");

    auto not_installed = rollback_release(w.root(), "My Game");
    ASSERT_FALSE(not_installed);
    EXPECT_EQ(not_installed.error().message(),
              "Runtime error: Game 'My Game' is not installed or has no active verified release");

    auto script = managed_a / "game" / "script.rpyc";
    auto bytes = *base::read_file(script);
    // Flipping one bit keeps the file's size the same, so it takes the hash check to notice the
    // change.
    bytes[0] ^= 1;
    ASSERT_TRUE(base::write_file(script, bytes));
    auto changed = rollback_release(w.root(), "g");
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().message().starts_with(
        "Runtime error: Installation integrity check failed: SHA-256 mismatch on 'game/script.rpyc': expected "))
        << changed.error().message();

    // With the whole directory gone the check stops earlier than before, at the managed directory
    // and not at a file in it.
    fs::remove_all(runtime::installation_runtime_dir(w.root(), "g"));
    auto gone = rollback_release(w.root(), "g");
    ASSERT_FALSE(gone);
    EXPECT_EQ(
        gone.error().message(),
        "Runtime error: Installation integrity check failed: missing managed directory '" + managed_a.string() + "'");
    EXPECT_EQ(*runtime::read_installation_state(w.root(), "g"), before);
}

TEST(Rollback, AGameInstalledOnceHasNothingToGoBackTo) {
    qt::ReleaseWorld w;
    auto published = w.publish("Demo.Game", "A", qt::sample_game_files());
    ASSERT_TRUE(runtime::install_container(w.root(), published.container, w.containers().signing_key().public_key(),
                                           w.containers().kek()));
    // A single install records no previous release. This error has its own wording, without the
    // "Runtime error" prefix of the failures above.
    auto none = rollback_release(w.root(), "Demo.Game");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No previous release available to roll back to for game 'Demo.Game'");
}

TEST(Rollback, WithTheChunkStoreAGameGoesBackAfterAnUpdateFromAManifest) {
    qt::ReleaseWorld w;
    auto a = w.publish("g", "A", qt::sample_game_files('a'));
    auto b = w.publish("g", "B", qt::sample_game_files('b'));
    for (const auto* release : {&a, &b}) {
        // The options hold only a pointer to the key, which lives in a or b and so outlasts the
        // call. Applying A before B leaves A as the release to go back to.
        ASSERT_TRUE(apply_release_manifest(w.root(), release->block, w.store(), {.data_key = &*release->data_key}));
        runtime::remove_installation_runtime(w.root(), "g");  // as the install-or-update command does
    }
    auto before = *runtime::read_installation_state(w.root(), "g");

    // The clean-up above removed the managed directories, so without a store there is nothing to
    // restore A from.
    auto without_store = rollback_release(w.root(), "g");
    ASSERT_FALSE(without_store);
    EXPECT_TRUE(without_store.error().message().starts_with(
        "Runtime error: Installation integrity check failed: missing managed directory '"));

    // A chunk of A gone from the store, then one altered: refused, state kept.
    const auto& m = a.manifest();
    const auto& gone = m.chunks[m.files[2].first_chunk_index];
    // Moved aside and not deleted, so that the same bytes can be put back for the next step.
    fs::rename(w.chunk_path(gone.stored_hash_hex), w.dir() / "aside.chunk");
    auto missing = rollback_release(w.root(), "g", w.store());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Runtime error: Installation integrity check failed: missing encrypted chunk " + gone.stored_hash_hex +
                  "; reinstall from Library");
    fs::rename(w.dir() / "aside.chunk", w.chunk_path(gone.stored_hash_hex));
    // The expected message below names this index, so the two have to change together.
    const auto& altered = m.chunks[4];
    auto bytes = *base::read_file(w.chunk_path(altered.stored_hash_hex));
    // One flipped bit is enough to fail the chunk's authentication; the same XOR further down
    // restores the byte.
    bytes[1] ^= 1;
    ASSERT_TRUE(base::write_file(w.chunk_path(altered.stored_hash_hex), bytes));
    auto damaged = rollback_release(w.root(), "g", w.store());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(),
              "Runtime error: Container format/security error: Decryption / AEAD authentication failed for chunk 4 "
              "(tampered ciphertext, wrong key, or mismatched associated data)");
    // Covers both refusals, the missing chunk and the altered one.
    EXPECT_EQ(*runtime::read_installation_state(w.root(), "g"), before);
    bytes[1] ^= 1;
    ASSERT_TRUE(base::write_file(w.chunk_path(altered.stored_hash_hex), bytes));

    // The store is whole again, so the same call that was refused twice now succeeds; the failed
    // attempts left nothing that blocks it.
    auto back = rollback_release(w.root(), "g", w.store());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->active_release_id, "A");
    EXPECT_EQ(back->previous_release_id, "B");
    EXPECT_EQ(back->package_root_hash_hex, m.package_root_hash_hex);
}

TEST(Rollback, AGameInstalledFromContainersGoesBackThroughTheKeptContainer) {
    TwoReleases w;
    runtime::remove_installation_runtime(w.root());  // as every start does
    // With the managed directories and the store both gone, the rollback can take A's data only
    // from its container.
    fs::remove_all(w.store());                       // containers put nothing there
    auto back = rollback_release(w.root(), "g", w.store());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->active_release_id, "A");

    // A chunk position past the list in the cached manifest.
    auto path = runtime::cached_manifest_path(w.root(), "g", "B");
    auto manifest = *format::release_manifest_from_json_bytes(*base::read_file(path));
    // Valid positions end at size() - 1, so this is the first one past the list. B is the previous
    // release after the rollback above, and its managed directory is gone, so the next rollback
    // has to follow this index.
    manifest.files[0].first_chunk_index = static_cast<std::uint32_t>(manifest.chunks.size());
    ASSERT_TRUE(base::write_file(path, base::as_bytes(format::manifest_to_pretty_json(manifest))));
    auto past = rollback_release(w.root(), "g", w.store());
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(),
              "Runtime error: Container format/security error: Malformed chunk table: missing "
              "chunk " +
                  std::to_string(manifest.chunks.size()));
}

// One operation at a time changes an installation, whichever launcher runs
// it: while one holds the game (an operation of this process, or another
// launcher's lock on the game's lock file), an install, update or rollback of
// it is refused at once and a clean-up keeps its files; nothing changes.
TEST(InstallationClaim, WhileOneOperationHoldsAGameOthersAreRefusedAndChangeNothing) {
    TwoReleases w;
    // Publishing puts C's container and chunks in place, so the operations below lack nothing and
    // the claim is the one reason to refuse them.
    auto c = w.publish("g", "C", qt::sample_game_files('c'));
    ApplyOptions options;
    options.data_key = c.data_key ? &*c.data_key : nullptr;
    const fs::path state_file = runtime::installation_state_path(w.root(), "g");
    // Compared as raw text, so even a rewrite of the file with a changed time would show.
    const std::string state_before = base::read_text_file(state_file).value_or("");
    const fs::path lock_file = runtime::installation_lock_path(w.root(), "g");
    const std::string busy = "Game 'g' is being installed, updated or restored";

    // Tries every operation while the game is held. An ASSERT that fails in here leaves only the
    // lambda, not the test, and holder tells which round it was.
    auto all_refused = [&](const char* holder) {
        auto applied = apply_release_manifest(w.root(), c.block, w.store(), options);
        ASSERT_FALSE(applied) << holder;
        EXPECT_EQ(applied.error().message(), "Runtime error: " + busy) << holder;
        auto rolled_back = rollback_release(w.root(), "g");
        ASSERT_FALSE(rolled_back) << holder;
        EXPECT_EQ(rolled_back.error().message(), "Runtime error: " + busy) << holder;
        auto installed = runtime::install_container(w.root(), c.container, w.containers().signing_key().public_key(),
                                                    w.containers().kek());
        ASSERT_FALSE(installed) << holder;
        // This error is formatted by format_runtime_error, which gives the bare text, while the
        // other two carry the "Runtime error: " prefix.
        EXPECT_EQ(runtime::format_runtime_error(installed.error()), busy) << holder;
        // Both forms of the clean-up, for one game and for all, must skip a held game; the checks
        // on A and B below depend on it.
        runtime::remove_installation_runtime(w.root(), "g");
        runtime::remove_installation_runtime(w.root());

        EXPECT_EQ(base::read_text_file(state_file).value_or(""), state_before) << holder;
        EXPECT_TRUE(fs::exists(runtime::managed_release_dir(w.root(), "g", "A"))) << holder;
        EXPECT_TRUE(fs::exists(runtime::managed_release_dir(w.root(), "g", "B"))) << holder;
        const fs::path staging = runtime::staging_root_dir(w.root(), "g");
        // A staging directory may exist, but a refused operation must not leave anything in it.
        EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << holder;
        EXPECT_FALSE(fs::exists(runtime::cached_manifest_path(w.root(), "g", "C"))) << holder;
        // A refused attempt must not delete the holder's lock file: a newcomer could then create
        // and lock a new one while the first is still held.
        EXPECT_TRUE(fs::exists(lock_file)) << holder;
    };
    {
        // The claim is held until the end of this block, so the refusals have to be checked inside
        // it.
        auto claim = runtime::claim_installation(w.root(), "g");
        ASSERT_TRUE(claim) << claim.error().message();
        EXPECT_FALSE(runtime::claim_installation(w.root(), "g"));
        all_refused("this process");
    }
    EXPECT_FALSE(fs::exists(lock_file)) << "the lock file lives as long as its claim";
    {
        // An flock lock belongs to the open file description, so a lock taken through a separate
        // open conflicts even within one process and can stand in for another launcher's.
        const int held = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        all_refused("another launcher");
        ::unlink(lock_file.c_str());
        ::close(held);
    }

    // Free again, everything goes through.
    auto rolled_back = rollback_release(w.root(), "g");
    ASSERT_TRUE(rolled_back) << rolled_back.error().message();
    auto applied = apply_release_manifest(w.root(), c.block, w.store(), options);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->state.active_release_id, "C");
    // The same clean-up that kept the files of a held game now removes them, and the lock file is
    // gone as well.
    runtime::remove_installation_runtime(w.root());
    EXPECT_FALSE(fs::exists(runtime::installation_runtime_dir(w.root(), "g")));
    EXPECT_FALSE(fs::exists(lock_file));
}
