// The roads of the page through the commands: a creator compiles a build
// folder, whose chunks the page reads for upload; a player's page stores the
// downloaded chunks, installs the release from its signed manifest and plays
// it.

#include <gtest/gtest.h>

#include <set>

#include "build_tree.hpp"
#include "launcher_harness.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "release_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;
using compiler::testing::BuildTree;

namespace {

TEST(EndToEnd, CompiledReleaseIsCarriedByThePageInstalledAndPlayed) {
    // The creator's launcher compiles a Linux build whose entry point is a
    // fake game.
    LauncherHarness creator;
    BuildTree tree;
    tree.file("game.sh", fake_game_script(0))
        .file("game/script.rpyc", quorvel::testing::compressible_text(30000))
        .file("game/images.rpa", quorvel::testing::noise(20000))
        .file("renpy/__init__.py", "version_tuple = (8, 2, 1, vc_version)")
        .file("lib/py3-linux-x86_64/libpython3.11.so.1.0",
              "\x7f"
              "ELF");
    nlohmann::json args = {{"inputDir", tree.root().string()}, {"gameId", "moon"}, {"releaseId", "2.0"}};
    auto compiled = parsed(creator.call("quorvel_compile_renpy_dir", args.dump()));
    ASSERT_EQ(compiled["entry_point"], "game.sh") << compiled;
    EXPECT_EQ(compiled["platform"], "linux-x86_64");
    const auto& envelope = compiled["signed_manifest_envelope"];

    // The player's launcher: the page downloads each distinct stored chunk
    // (here: reads it from the creator's store) and hands it over.
    LauncherHarness player;
    std::set<std::string> hashes;
    for (const auto& chunk : envelope["manifest"]["chunks"]) hashes.insert(chunk["stored_hash_hex"]);
    for (const auto& hash : hashes) {
        IpcResponse bytes = creator.call("quorvel_read_staged_chunk", nlohmann::json{{"storedHashHex", hash}}.dump());
        ASSERT_EQ(bytes.kind, IpcResponse::Kind::bytes);
        EXPECT_EQ(json_of(player.call(bytes_request("quorvel_write_downloaded_chunk", std::move(bytes.bytes),
                                                    {{"x-chunk-hash", hash}}))),
                  "null");
    }

    // The release's data key is wrapped under the creator's KEK: the player
    // cannot open it, whoever signed it.
    EXPECT_EQ(error_of(player.call("quorvel_install_or_update_from_manifest", install_args(envelope.dump()))),
              "DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)");

    // On the creator's own machine the same manifest installs and plays.
    auto installed = parsed(creator.call("quorvel_install_or_update_from_manifest", install_args(envelope.dump())));
    ASSERT_EQ(installed["state"]["active_release_id"], "2.0") << installed;
    auto played = parsed(creator.call("quorvel_launch_game", R"({"gameId":"moon"})"));
    EXPECT_EQ(played["report"]["exit_code"], 0) << played;
    EXPECT_EQ(played["report"]["stdout"], "playing moon 2.0 managed=1\n");
    ASSERT_EQ(played["save_files"].size(), 2u);
}

}  // namespace
