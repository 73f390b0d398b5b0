/*
 * Covers the commands around installed games: the overview, the list of saves, installing from a
 * container file, and rollback. Containers come from ReleaseFactory; the test signs one with the
 * launcher's own key, read from the shared context, when the install is meant to succeed.
 * Successful installs are compared with the overview, which must list the same state. Refusals are
 * compared by their full text, since the page receives it as the answer.
 */
#include <gtest/gtest.h>

#include "launcher_harness.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "release_fixture.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;

namespace {

// Building the arguments as JSON escapes the path; the path has to be UTF-8, or dump() throws.
std::string qvl_args(const fs::path& path) { return nlohmann::json{{"qvlPath", path.string()}}.dump(); }

class Installations : public ::testing::Test {
protected:
    // Returns a copy, and the guard ends with the function. The install command takes the same
    // lock, so it must be free again before the call.
    base::Ed25519SigningKey local_key() {
        auto context = harness_.state().context().lock();
        return (*context)->signing_key;
    }

    LauncherHarness harness_;
    ReleaseFactory releases_{harness_};
};

TEST_F(Installations, EmptyRuntime) {
    // Compares the whole text, key order included. The path is inserted without escaping, which
    // holds as long as the scratch location contains no quotes or backslashes.
    EXPECT_EQ(json_of(harness_.call("quorvel_runtime_overview")),
              fmt::format(R"({{"native_desktop":true,"runtime_root":"{}","installed_games":[]}})",
                          harness_.runtime_root().string()));
    EXPECT_EQ(json_of(harness_.call("quorvel_list_game_saves", R"({"gameId":"never-installed"})")), "[]");
    // Asking for the saves of an unknown game is a pure read: it answers an empty list and creates
    // no folder.
    EXPECT_FALSE(fs::exists(harness_.runtime_root() / "UserData"));
}

TEST_F(Installations, SavesAreListedNewestFirst) {
    // The command is given the id "My Game" and looks in "My_Game": the space becomes an
    // underscore in the folder name.
    const fs::path saves = harness_.runtime_root() / "UserData" / "My_Game" / "saves";
    // A folder among the saves must not be listed; the list below has two entries, not three.
    fs::create_directories(saves / "old");
    ASSERT_TRUE(base::write_file(saves / "persistent", base::as_bytes("p")));
    ASSERT_TRUE(base::write_file(saves / "1-1-LT1.save", base::as_bytes("slot")));
    // The time is set back an hour so that the order does not depend on how finely the file system
    // records two writes made in quick succession.
    fs::last_write_time(saves / "persistent", fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto list = parsed(harness_.call("quorvel_list_game_saves", R"({"gameId":"My Game"})"));
    ASSERT_EQ(list.size(), 2u) << list;
    EXPECT_EQ(list[0]["file_name"], "1-1-LT1.save");
    EXPECT_EQ(list[0]["bytes"], 4);
    EXPECT_EQ(list[1]["file_name"], "persistent");

    EXPECT_EQ(error_of(harness_.call("quorvel_list_game_saves", R"({"gameId":3})")),
              "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: integer `3`, expected a "
              "string");
}

TEST_F(Installations, ContainerSignedLocallyInstallsAndIsListed) {
    const auto key = local_key();
    auto& fixture = releases_.next("g1", "r1");
    // The signer must be the launcher's own key for the install to be accepted. The pointer is
    // read by write(), so key has to outlive that call.
    fixture.options().signing_key = &key;
    ASSERT_TRUE(fixture.write(fake_game_files()));
    IpcResponse answer = harness_.call("quorvel_install_qvl", qvl_args(fixture.path()));
    ASSERT_TRUE(json_of(answer).starts_with(R"({"game_id":"g1","game_name":"Test Game","active_release_id":"r1",)"))
        << json_of(answer);
    auto overview = parsed(harness_.call("quorvel_runtime_overview"));
    ASSERT_EQ(overview["installed_games"].size(), 1u);
    EXPECT_EQ(overview["installed_games"][0], parsed(answer));
}

TEST_F(Installations, InstallRefusals) {
    // Signed, but not by this launcher: the signature holds on its own.
    auto& fixture = releases_.next("g1", "r1");
    ASSERT_TRUE(fixture.write(fake_game_files()));
    EXPECT_EQ(parsed(harness_.call("quorvel_inspect_qvl", qvl_args(fixture.path())))["signature_valid"], true);
    // Inspecting accepts the signature because it matches its own signer; installing also compares
    // that signer with the launcher's public key and stops here.
    EXPECT_EQ(error_of(harness_.call("quorvel_install_qvl", qvl_args(fixture.path()))),
              "Container format/security error: Invalid Ed25519 release signature: manifest signer does not match "
              "trusted platform Ed25519 public key");

    // What is no container is refused in the format's own words.
    const fs::path junk = harness_.scratch() / "junk.qvl";
    // The four leading bytes are those of a ZIP archive, and they come back in the error as 50,
    // 4B, 03, 04.
    ASSERT_TRUE(base::write_file(junk, base::as_bytes("PK\x03\x04" + std::string(200, 'z'))));
    EXPECT_EQ(error_of(harness_.call("quorvel_install_qvl", qvl_args(junk))),
              "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [50, 4B, 03, 04]");
    EXPECT_EQ(error_of(harness_.call("quorvel_install_qvl", qvl_args(harness_.scratch() / "none.qvl"))),
              "I/O error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(harness_.runtime_root() / "Installations" / "g1" / "state.json"));
}

TEST_F(Installations, RollbackRefusals) {
    auto release = releases_.publish("g1", "r1", fake_game_files());
    // Fatal, so that the next refusal is known to come from a missing previous release and not
    // from a failed install.
    ASSERT_EQ(harness_.call("quorvel_install_or_update_from_manifest", install_args(release.manifest_json)).kind,
              IpcResponse::Kind::json);
    EXPECT_EQ(error_of(harness_.call("quorvel_rollback_game", R"({"gameId":"g1"})")),
              "No previous release available to roll back to for game 'g1'");
    EXPECT_EQ(error_of(harness_.call("quorvel_rollback_game", R"({"gameId":"nobody"})")),
              "Runtime error: Game 'nobody' is not installed or has no active verified release");
}

}  // namespace
