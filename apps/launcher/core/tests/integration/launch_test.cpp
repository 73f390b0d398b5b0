/*
 * Plays games through the launch command, using shell scripts as games, and checks the report, the
 * saves and the events sent to the page. Install goes first, through the manifest command or from
 * a container; launch then answers only once the game has ended. Meanwhile a watcher on its own
 * thread announces new saves, and PlaySessions tracks which games are in progress. Tests that need
 * a game still running use one that lingers or one that waits for a file, and start the call
 * without waiting for its answer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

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

class Launch : public ::testing::Test {
protected:
    // Uses EXPECT because the fatal ASSERT macros only work in functions returning void. A failed
    // install is recorded here and the test goes on, so the launch after it may fail as well.
    PublishedRelease install(std::string game, std::string release, int exit_code, double linger_seconds = 0) {
        auto published =
            releases_.publish(std::move(game), std::move(release), fake_game_files(exit_code, linger_seconds));
        IpcResponse answer =
            harness_.call("quorvel_install_or_update_from_manifest", install_args(published.manifest_json));
        EXPECT_EQ(answer.kind, IpcResponse::Kind::json) << ::testing::PrintToString(answer);
        return published;
    }
    IpcResponse launch(std::string_view game) {
        return harness_.call("quorvel_launch_game", nlohmann::json{{"gameId", game}}.dump());
    }
    fs::path saves(std::string_view game) const {
        return harness_.runtime_root() / "UserData" / std::string(game) / "saves";
    }

    LauncherHarness harness_;
    ReleaseFactory releases_{harness_};
};

TEST_F(Launch, PlaysTheGameAndReportsItsSessionAndSaves) {
    // The game lingers 1.8 seconds after its first save, long enough for the watcher to notice and
    // announce that save before the end.
    install("moon-garden", "r1", 0, 1.8);
    IpcResponse answer = launch("moon-garden");
    const std::string text = json_of(answer);
    ASSERT_TRUE(text.starts_with(R"({"report":{"game_id":"moon-garden","release_id":"r1",)")) << text;
    auto result = parsed(text);
    // A reference into result, which must therefore stay alive and unchanged while report is used.
    const auto& report = result["report"];
    EXPECT_EQ(report["exit_code"], 0);
    EXPECT_EQ(report["crashed"], false);
    EXPECT_EQ(report["stdout"], "playing moon-garden r1 managed=1\n");
    EXPECT_EQ(report["stderr"], "saves in " + saves("moon-garden").string() + "\n");
    EXPECT_EQ(report["save_directory"], saves("moon-garden").string());
    // The log outlives the session, while the folder the game was run from is removed when it
    // ends.
    EXPECT_TRUE(fs::exists(report["log_file_path"].get<std::string>()));
    EXPECT_FALSE(fs::exists(fs::path(report["executable_path"].get<std::string>()).parent_path()));

    // The save written in the game's last moment is in the answer, newest first.
    ASSERT_EQ(result["save_files"].size(), 2u);
    EXPECT_EQ(result["save_files"][0]["file_name"], "2-1-LT1.save");
    EXPECT_EQ(result["save_files"][1]["file_name"], "1-1-LT1.save");
    EXPECT_TRUE(text.find(R"("save_files":[{"file_name":"2-1-LT1.save","bytes":4,"modified_at":")") !=
                std::string::npos);

    // The page heard that the game ran, and of the save it wrote meanwhile.
    auto events = harness_.desktop().events();
    // At least two, not exactly two: how often the watcher reports depends on timing, so only the
    // first two events are fixed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "quorvel-game-running");
    EXPECT_EQ(events[0].payload, R"({"game_id":"moon-garden"})");
    EXPECT_EQ(events[1].name, "quorvel-saves-updated");
    auto payload = parsed(events[1].payload);
    // The event's save entries have sorted keys, bytes first, while the command's answer puts
    // file_name first. A page or test comparing raw text must not mix the two forms.
    EXPECT_TRUE(events[1].payload.starts_with(R"({"game_id":"moon-garden","save_files":[{"bytes":5,"file_name":)"))
        << events[1].payload;
    EXPECT_EQ(payload["save_files"][0]["file_name"], "1-1-LT1.save");

    // The list-saves command sees the same list.
    EXPECT_EQ(parsed(json_of(harness_.call("quorvel_list_game_saves", R"({"gameId":"moon-garden"})"))),
              result["save_files"]);
}

TEST_F(Launch, AGameThatFailsIsNoFailureOfTheCommand) {
    install("g1", "r1", 3);
    auto result = parsed(json_of(launch("g1")));
    EXPECT_EQ(result["report"]["exit_code"], 3);
    // A non-zero exit code counts as a crash in the report, yet the command itself still answers
    // with JSON and not with an error.
    EXPECT_EQ(result["report"]["crashed"], true);
}

TEST_F(Launch, GameThatIsNotInstalledStartsNothing) {
    EXPECT_EQ(error_of(launch("nobody")), "Game 'nobody' is not installed or has no active verified release");
    EXPECT_TRUE(harness_.desktop().events().empty());
    // The refusal comes before the saves folder is created for the watcher, so an unknown id
    // leaves nothing on disk.
    EXPECT_FALSE(fs::exists(saves("nobody")));
}

// The job reads the cached manifest itself: its failure is the file
// system's text, before the session could answer its own.
TEST_F(Launch, MissingCachedManifestIsTheFileSystemsText) {
    install("g1", "r1", 0);
    const fs::path manifest = harness_.runtime_root() / "Installations" / "g1" / "manifests" / "r1.manifest.json";
    fs::remove(manifest);
    EXPECT_EQ(error_of(launch("g1")), "No such file or directory (os error 2)");

    // A FIFO in its place is refused at once instead of holding the job forever.
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);
    EXPECT_EQ(error_of(launch("g1")), "not a regular file");
}

TEST_F(Launch, SessionThatFailsStillStopsTheWatcher) {
    auto release = install("g1", "r1", 0);
    const std::string hash = release.manifest.chunks.front().stored_hash_hex;
    // The game is installed, but its chunks are needed again at launch to check the installation,
    // so one missing chunk is enough to stop the session.
    fs::remove(harness_.data_root() / "r2-staging" / "shared-chunks" / (hash + ".chunk"));
    EXPECT_EQ(
        error_of(launch("g1")),
        fmt::format("Installation integrity check failed: missing encrypted chunk {}; reinstall from Library", hash));
    // The saves folder was made for the watcher; the game never ran.
    EXPECT_TRUE(fs::is_directory(saves("g1")));
    for (const auto& event : harness_.desktop().events()) EXPECT_NE(event.name, "quorvel-game-running");
}

// Events that cannot reach the page are dropped: neither the watcher (a
// thread of its own) nor the program ends for them.
TEST_F(Launch, EventsThatFailToReachThePageEndNothing) {
    install("g1", "r1", 0, 1.5);
    // Set after the install, so only the launch meets it. The double still records an event whose
    // emission throws, which is what the check below relies on.
    harness_.desktop().emit_throws = "the page went away";
    auto result = parsed(json_of(launch("g1")));
    EXPECT_EQ(result["report"]["exit_code"], 0) << result;
    EXPECT_EQ(result["save_files"].size(), 2u);
    // Without this check the test could pass merely because the watcher had nothing to announce.
    bool saves_event = false;
    for (const auto& event : harness_.desktop().events()) saves_event |= event.name == "quorvel-saves-updated";
    EXPECT_TRUE(saves_event) << "the watcher ran into the failing emission";
}

// While a game plays, a second launch of it is refused at once; the program
// knows a session is in progress until the session has ended, its log
// written and its folder removed, which is when it may exit.
TEST_F(Launch, ARunningGameIsNotLaunchedTwiceAndTheProgramWaitsForIt) {
    // The game runs until this file appears, so the test decides when it ends instead of relying
    // on a delay.
    const fs::path go_on = harness_.scratch() / "go-on";
    auto published = releases_.publish("g1", "r1", fake_game_waiting_for(go_on, "", "echo played\n"));
    ASSERT_EQ(harness_.call("quorvel_install_or_update_from_manifest", install_args(published.manifest_json)).kind,
              IpcResponse::Kind::json);
    install("g2", "r1", 0);
    PlaySessions& sessions = harness_.state().play_sessions();
    // Installing two games does not count as a session; only playing does.
    EXPECT_FALSE(sessions.any());

    // start() returns while the game is still running. call() would wait for the answer, which
    // cannot come before the file is written below.
    auto first = harness_.start(json_request("quorvel_launch_game", R"({"gameId":"g1"})"));
    auto running = [&] {
        for (const auto& event : harness_.desktop().events())
            if (event.name == "quorvel-game-running") return true;
        return false;
    };
    // Polls for up to 6000 × 10 ms, one minute. It also stops once the call is answered, since a
    // launch that has already ended will not report the game as running later.
    for (int i = 0; i < 6000 && !running() && !first->answered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(running()) << ::testing::PrintToString(first->wait());
    EXPECT_TRUE(sessions.any());

    EXPECT_EQ(error_of(launch("g1")), "Game 'g1' is already running");
    EXPECT_EQ(parsed(launch("g2"))["report"]["exit_code"], 0) << "other games play meanwhile";
    // The session of g2 has come and gone, and any() still holds because g1 is playing.
    EXPECT_TRUE(sessions.any());

    // Has to come before the wait below: the game waits for this file, so the other order would
    // never finish. Its existence is enough; the content is empty.
    ASSERT_TRUE(base::write_file(go_on, base::as_bytes("")));
    sessions.wait_until_none();
    const fs::path sessions_folder = harness_.runtime_root() / "Sessions";
    // is_empty throws for a missing path, so this also relies on the Sessions folder itself
    // staying while the session's own folder is removed.
    EXPECT_TRUE(fs::is_empty(sessions_folder)) << "its folder is gone by then";
    EXPECT_FALSE(fs::is_empty(harness_.runtime_root() / "UserData" / "g1" / "logs")) << "its log is written by then";
    auto result = parsed(first->wait());
    EXPECT_EQ(result["report"]["stdout"], "played\n") << result;
}

TEST_F(Launch, GamesInstalledFromAContainerFilePlayFromIt) {
    // Called on the spot so that the guard ends inside the lambda. Kept in the test body, it would
    // hold the lock that the install command needs.
    auto key = [&] {
        auto context = harness_.state().context().lock();
        return (*context)->signing_key;
    }();
    auto& fixture = releases_.next("boxed", "r1");
    fixture.options().signing_key = &key;
    ASSERT_TRUE(fixture.write(fake_game_files(0)));
    // No manifest is sent for this game. The launch below has only what the container install left
    // behind, and that must be enough to play.
    auto installed = parsed(
        json_of(harness_.call("quorvel_install_qvl", nlohmann::json{{"qvlPath", fixture.path().string()}}.dump())));
    EXPECT_EQ(installed["game_id"], "boxed");
    auto result = parsed(json_of(launch("boxed")));
    EXPECT_EQ(result["report"]["exit_code"], 0) << result;
}

}  // namespace
