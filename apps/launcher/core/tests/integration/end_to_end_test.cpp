// The roads of the page through the commands: a creator compiles a standard
// PC export (Windows and Linux launchers side by side), whose chunks the page
// reads for upload; a player's page stores the downloaded chunks, installs the
// release from its signed manifest and plays it, updates to the next release,
// plays that, and rolls back.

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

// A PC export as the engine's distributor lays it out, with a fake game as
// its Linux launcher and a stub for its Windows one.
void pc_export(BuildTree& tree, std::string_view script) {
    tree.file("Game.exe", "MZ\x90\x00 the Windows launcher")
        .file("Game.sh", fake_game_script(0))
        .file("lib/py3-windows-x86_64/python39.dll", quorvel::testing::noise(3000))
        .file("lib/py3-linux-x86_64/python",
              "\x7f"
              "ELF stub")
        .file("renpy/__init__.py", "version_tuple = (8, 0, 3, vc_version)")
        .file("game/script.rpyc", script)
        .file("game/images.rpa", quorvel::testing::noise(20000));
}

TEST(EndToEnd, APcExportIsCompiledCarriedInstalledPlayedUpdatedAndRolledBack) {
    LauncherHarness creator;
    auto compile = [&](std::string_view release, std::string_view script) {
        BuildTree tree;
        pc_export(tree, script);
        nlohmann::json args = {{"inputDir", tree.root().string()}, {"gameId", "moon"}, {"releaseId", release}};
        return parsed(creator.call("quorvel_compile_renpy_dir", args.dump()));
    };
    auto first = compile("1.0", quorvel::testing::compressible_text(30000, 'a'));
    // The release stays right for Windows players.
    ASSERT_EQ(first["entry_point"], "Game.exe") << first;
    EXPECT_EQ(first["platform"], "windows-x86_64");
    const auto& envelope = first["signed_manifest_envelope"];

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

    // On the creator's own machine the same manifest installs, and plays
    // through the release's Linux launcher.
    auto play = [&] { return parsed(creator.call("quorvel_launch_game", R"({"gameId":"moon"})")); };
    auto installed = parsed(creator.call("quorvel_install_or_update_from_manifest", install_args(envelope.dump())));
    ASSERT_EQ(installed["state"]["active_release_id"], "1.0") << installed;
    EXPECT_EQ(installed["state"]["entry_point"], "Game.exe");
    auto played = play();
    EXPECT_EQ(played["report"]["exit_code"], 0) << played;
    EXPECT_EQ(played["report"]["stdout"], "playing moon 1.0 managed=1\n");
    EXPECT_TRUE(played["report"]["executable_path"].get<std::string>().ends_with("/Game.sh"));
    ASSERT_EQ(played["save_files"].size(), 2u);

    // The next release, installed over it as an update, plays in its turn.
    auto second = compile("2.0", quorvel::testing::compressible_text(30000, 'b'));
    auto updated = parsed(creator.call("quorvel_install_or_update_from_manifest",
                                       install_args(second["signed_manifest_envelope"].dump())));
    ASSERT_EQ(updated["state"]["active_release_id"], "2.0") << updated;
    EXPECT_EQ(updated["state"]["previous_release_id"], "1.0");
    EXPECT_EQ(play()["report"]["stdout"], "playing moon 2.0 managed=1\n");

    // Rolled back, the first release plays again, with the saves kept.
    auto rolled_back = parsed(creator.call("quorvel_rollback_game", R"({"gameId":"moon"})"));
    ASSERT_EQ(rolled_back["active_release_id"], "1.0") << rolled_back;
    played = play();
    EXPECT_EQ(played["report"]["stdout"], "playing moon 1.0 managed=1\n") << played;
    EXPECT_EQ(played["save_files"].size(), 2u);
}

}  // namespace
