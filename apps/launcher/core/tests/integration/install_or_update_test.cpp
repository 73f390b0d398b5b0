/*
 * Follows the command that installs or updates a game from manifest text. ReleaseFactory publishes
 * a release, leaving its chunks in the harness's store and handing back the manifest; the tests
 * send that text as it is, stripped of its signature, or damaged. They then check the returned
 * state and plan, and the files under the runtime root. Updates are carried on into rollback, also
 * through a second LauncherState over the same data folder. In the refusal tests the sign of a
 * clean refusal is that no installation folder or no state.json exists.
 */
#include <gtest/gtest.h>

#include "launcher_harness.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "release_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;

namespace {

class InstallOrUpdate : public ::testing::Test {
protected:
    IpcResponse install(std::string_view manifest_json) {
        return harness_.call("quorvel_install_or_update_from_manifest", install_args(manifest_json));
    }
    // Expects the folder form of the game id. The ids used here, such as "moon-garden", are the
    // same in both forms.
    fs::path installation(std::string_view safe_game) const {
        return harness_.runtime_root() / "Installations" / std::string(safe_game);
    }
    // The envelope text of a published release without its signature.
    static std::string worker_envelope(const PublishedRelease& release) {
        // Built from the manifest struct and not from manifest_json, so a test can change the
        // struct first and the change reaches the text.
        return "{\"manifest\":" + format::manifest_to_pretty_json(release.manifest) + "}";
    }

    // Must stay declared before releases_, which is constructed from it and is destroyed before
    // it.
    LauncherHarness harness_;
    ReleaseFactory releases_{harness_};
};

TEST_F(InstallOrUpdate, SignedManifestInstallsTheGame) {
    auto release = releases_.publish("moon-garden", "1.0 beta", fake_game_files());
    // The added newline shows that trailing whitespace is accepted; any other trailing character
    // is refused, as a later test shows.
    IpcResponse answer = install(release.manifest_json + "\n");
    // Checked on the raw text, since parsing would lose the order of the keys: state comes before
    // plan, and game_id leads in both.
    ASSERT_TRUE(json_of(answer).starts_with(R"({"state":{"game_id":"moon-garden",)")) << json_of(answer);
    auto result = parsed(answer);
    EXPECT_EQ(result["state"]["active_release_id"], "1.0 beta");
    EXPECT_EQ(result["state"]["previous_release_id"], nullptr);
    EXPECT_EQ(result["state"]["entry_point"], "game.sh");
    EXPECT_EQ(result["state"]["file_count"], 4);
    EXPECT_EQ(result["plan"]["from_release_id"], nullptr);
    EXPECT_EQ(result["plan"]["to_release_id"], "1.0 beta");
    // With nothing installed there is nothing to reuse, so the plan counts all of the manifest's
    // chunks as missing.
    EXPECT_EQ(result["plan"]["missing_chunk_count"], release.manifest.chunk_count);
    EXPECT_TRUE(json_of(answer).find(R"(},"plan":{"game_id":"moon-garden",)") != std::string::npos);

    // The file name is a safe form of the release id: in "1.0 beta" the dot and the space each
    // become an underscore.
    EXPECT_TRUE(fs::exists(installation("moon-garden") / "manifests" / "1_0_beta.manifest.json"));
    EXPECT_TRUE(fs::exists(harness_.runtime_root() / "UserData" / "moon-garden" / "saves"));
    // The release's verified files are gone again.
    EXPECT_FALSE(fs::exists(installation("moon-garden") / "runtime"));

    // The overview lists the game with the same state.
    auto overview = parsed(harness_.call("quorvel_runtime_overview"));
    ASSERT_EQ(overview["installed_games"].size(), 1u);
    EXPECT_EQ(overview["installed_games"][0], result["state"]);
}

TEST_F(InstallOrUpdate, UpdatePlansAgainstTheInstalledReleaseWhichRemainsForRollback) {
    // The two releases differ only in the script text. Chunks of the unchanged files can be
    // reused, so the second plan has some reusable chunks and fewer missing ones than its manifest
    // lists.
    auto first = releases_.publish("g1", "r1", fake_game_files(0, 0, "label start:\n    'one'\n"));
    ASSERT_EQ(parsed(install(first.manifest_json))["state"]["active_release_id"], "r1");
    auto second = releases_.publish("g1", "r2", fake_game_files(0, 0, "label start:\n    'two'\n"));
    auto result = parsed(install(second.manifest_json));
    // Stops here when the update failed, printing the answer, so that the lines below do not look
    // into a result without a state.
    ASSERT_TRUE(result.contains("state")) << result;
    EXPECT_EQ(result["state"]["active_release_id"], "r2");
    EXPECT_EQ(result["state"]["previous_release_id"], "r1");
    EXPECT_EQ(result["plan"]["from_release_id"], "r1");
    EXPECT_GT(result["plan"]["reusable_chunk_count"].get<int>(), 0);
    EXPECT_LT(result["plan"]["missing_chunk_count"].get<int>(), second.manifest.chunk_count);

    // Rollback and roll forward again, also after the launcher has started
    // anew: the releases are checked through the chunk store.
    LauncherHarness& h = harness_;
    auto rolled = parsed(h.call("quorvel_rollback_game", R"({"gameId":"g1"})"));
    EXPECT_EQ(rolled["active_release_id"], "r1");
    EXPECT_EQ(rolled["previous_release_id"], "r2");
    // This state is built from the data folder alone, so what it knows of g1 was read back from
    // disk. After the first rollback r1 is active and r2 previous, and rolling back once more
    // swaps them again.
    LauncherState restarted(prepare_platform_context(h.data_root()), h.desktop(), 2);
    PendingCall call;
    // Fatal, because a command that was not taken would leave wait() without an answer.
    ASSERT_TRUE(dispatch_command(restarted, json_request("quorvel_rollback_game", R"({"gameId":"g1"})"), call.reply()));
    auto forward = parsed(call.wait());
    EXPECT_EQ(forward["active_release_id"], "r2");
    EXPECT_EQ(forward["previous_release_id"], "r1");
}

TEST_F(InstallOrUpdate, UnsignedEnvelopeIsSignedLocallyAndApplied) {
    auto release = releases_.publish("g1", "r1", fake_game_files());
    auto result = parsed(install(worker_envelope(release)));
    EXPECT_EQ(result["state"]["active_release_id"], "r1") << result;

    // A block whose signature field has the wrong type is read as an envelope.
    auto block = *json::read_document<nlohmann::json>(releases_.publish("g2", "r1", fake_game_files()).manifest_json);
    // A number where a string belongs makes the text unreadable as a signed block. It still reads
    // as an envelope, whose manifest is then signed locally, so the install succeeds.
    block["signature_hex"] = 5;
    result = parsed(install(block.dump()));
    EXPECT_EQ(result["state"]["game_id"], "g2") << result;
}

TEST_F(InstallOrUpdate, TextThatIsNeitherFormIsTheEnvelopeReadersError) {
    auto release = releases_.publish("g1", "r1", fake_game_files());
    const std::string texts[] = {release.manifest_json + "x", "5", "", "{\"manifest\":{}}"};
    for (const auto& text : texts) {
        // The expected text comes from the envelope parser itself, so the test shows which
        // reader's error is reported without fixing every position in the message.
        auto expected = format::parse_worker_envelope_json(text);
        ASSERT_FALSE(expected);
        EXPECT_EQ(error_of(install(text)), expected.error().display()) << text;
    }
    EXPECT_EQ(error_of(install("5")), "invalid type: integer `5`, expected struct WorkerEnvelope at line 1 column 1");
    // 19 is the length of "trailing characters"; the position that follows depends on the
    // manifest's size and is left out.
    EXPECT_EQ(error_of(install(release.manifest_json + "x")).substr(0, 19), "trailing characters");
    EXPECT_FALSE(fs::exists(installation("g1")));
}

TEST_F(InstallOrUpdate, FailuresOfKeyChunksAndSignature) {
    // A data key wrapped under another KEK.
    auto& foreign = releases_.next("g1", "r1");
    // The random key carries the same version label as the local one, so the label does not give
    // it away and the failure comes from the unwrapping itself.
    foreign.options().key_wrap = format::KeyWrap{format::generate_random_key(), "kek-local-v1"};
    EXPECT_EQ(error_of(install(releases_.publish(fake_game_files()).manifest_json)),
              "DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)");

    // A chunk the store does not hold.
    auto release = releases_.publish("g2", "r1", fake_game_files());
    const std::string hash = release.manifest.chunks.back().stored_hash_hex;
    // Chunks are stored under their stored hash, so removing this one file makes the store lack
    // exactly the manifest's last chunk.
    fs::remove(harness_.data_root() / "r2-staging" / "shared-chunks" / (hash + ".chunk"));
    EXPECT_EQ(error_of(install(release.manifest_json)), fmt::format("Missing chunk '{}' from chunk provider", hash));

    // A signature that does not hold.
    auto block = *json::read_document<nlohmann::json>(releases_.publish("g3", "r1", fake_game_files()).manifest_json);
    std::string signature = block["signature_hex"];
    // Swaps the first digit for a different one whatever it was. The result is still hex of the
    // same length, so it parses and fails at verification, not earlier.
    signature[0] = signature[0] == '0' ? '1' : '0';
    block["signature_hex"] = signature;
    EXPECT_EQ(error_of(install(block.dump())),
              "Format error: Invalid Ed25519 release signature: Ed25519 signature verification failed");

    // An encrypted release whose manifest lost its wrapped key has no data key.
    auto unwrapped = releases_.publish("g4", "r1", fake_game_files());
    unwrapped.manifest.wrapped_dek.reset();
    // The unsigned form is needed here: it is rebuilt from the changed struct, while manifest_json
    // would still hold the wrapped key.
    const std::string failed = error_of(install(worker_envelope(unwrapped)));
    EXPECT_TRUE(failed.starts_with("Format error: Missing decryption key")) << failed;

    // state.json is what marks a game as installed. Other files may remain from a failed attempt,
    // so only this one is checked.
    for (auto game : {"g1", "g2", "g3", "g4"}) EXPECT_FALSE(fs::exists(installation(game) / "state.json")) << game;
}

}  // namespace
