// Several launchers on one data root: a launcher killed while its game plays,
// a second launcher started while the first installs, two requests for one
// game at once. The other launcher is a process of its own (launcher_actor),
// which starts as the program does and runs one command.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_harness.hpp"
#include "quorvel/base/io.hpp"
#include "release_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;

extern char** environ;

namespace {

// A launcher_actor process, started at once; its answer goes to a file.
class Actor {
public:
    Actor(const fs::path& data_root, const fs::path& scratch, const std::string& command,
          std::string_view arguments_json = "{}") {
        static int count = 0;
        ++count;
        output_ = scratch / fmt::format("actor-{}.out", count);
        const fs::path arguments = scratch / fmt::format("actor-{}.json", count);
        if (!base::write_file(arguments, base::as_bytes(arguments_json))) throw std::runtime_error("arguments");
        std::vector<std::string> texts = {QUORVEL_LAUNCHER_ACTOR, data_root.string(), command};
        if (command != "start-up") texts.push_back(arguments.string());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0644);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("launcher_actor did not start");
    }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
    ~Actor() {
        if (running()) kill(SIGKILL);
    }

    pid_t pid() const { return pid_; }

    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }

    // Sends the signal; for SIGKILL, also waits for the end.
    void kill(int signal) {
        ::kill(pid_, signal);
        if (signal != SIGKILL) return;
        ::kill(pid_, SIGCONT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }

    // What it answered, once it has ended on its own; a text in angle
    // brackets when it did not end well within the limit.
    std::string answer(std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        if (running()) {
            kill(SIGKILL);
            return "<still running>";
        }
        if (!WIFEXITED(*status_) || WEXITSTATUS(*status_) != 0) return fmt::format("<ended with status {}>", *status_);
        auto text = base::read_text_file(output_);
        return text ? *text : "<no output>";
    }

private:
    pid_t pid_ = -1;
    fs::path output_;
    std::optional<int> status_;
};

// Whether the process lives (a zombie has ended: its descriptors are closed).
bool alive(pid_t pid) {
    auto stat = base::read_text_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return false;
    const auto state = stat->find(") ");
    return state != std::string::npos && state + 2 < stat->size() && (*stat)[state + 2] != 'Z' &&
           (*stat)[state + 2] != 'X';
}

// An answer short enough for a failure message (a plan lists every chunk).
std::string brief(std::string text) {
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return text;
}

template <typename Done>
bool wait_until(Done done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

std::size_t files_below(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        count += it->is_regular_file(ec) ? 1 : 0;
    return count;
}

// A release of many small files, as most games are: long enough to install
// that another launcher can be started while it does.
std::vector<quorvel::testing::FixtureFile> many_files(char salt) {
    auto files = fake_game_files(0);
    for (int i = 0; i < 3000; ++i)
        files.push_back({fmt::format("game/data/{:04}.txt", i),
                         quorvel::testing::compressible_text(1500 + static_cast<std::size_t>(i % 7) * 300, salt), false,
                         format::FileCategory::asset_data});
    return files;
}

class SharedDataRoot : public ::testing::Test {
protected:
    ~SharedDataRoot() override {
        // No game of a test waits for it past its end.
        (void)base::write_file(go_on_, base::as_bytes(""));
    }

    PublishedRelease install(std::string game, std::string release,
                             const std::vector<quorvel::testing::FixtureFile>& files) {
        auto published = releases_.publish(std::move(game), std::move(release), files);
        IpcResponse answer =
            harness_.call("quorvel_install_or_update_from_manifest", install_args(published.manifest_json));
        EXPECT_EQ(answer.kind, IpcResponse::Kind::json) << ::testing::PrintToString(answer);
        return published;
    }
    Actor actor(const std::string& command, std::string_view arguments_json = "{}") {
        return Actor(harness_.data_root(), harness_.scratch(), command, arguments_json);
    }
    fs::path installation(std::string_view game) const {
        return harness_.runtime_root() / "Installations" / std::string(game);
    }

    LauncherHarness harness_;
    ReleaseFactory releases_{harness_};
    const fs::path go_on_ = harness_.scratch() / "go-on";
};

// Killed while its game plays, a launcher leaves the game running, and the
// game keeps its session: a launcher started next leaves its folder alone
// and refuses to play it a second time, until it has ended.
TEST_F(SharedDataRoot, AGameOutlivesItsKilledLauncherAndStaysItsOnlySession) {
    const fs::path pid_file = harness_.scratch() / "game.pid";
    install(
        "g1", "r1",
        fake_game_waiting_for(go_on_, fmt::format("echo $$ > '{0}.tmp' && mv '{0}.tmp' '{0}'\n", pid_file.string())));

    Actor first = actor("quorvel_launch_game", R"({"gameId":"g1"})");
    ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file) || !first.running(); }, 120s));
    ASSERT_TRUE(fs::exists(pid_file)) << first.answer();
    const pid_t game = std::stoi(*base::read_text_file(pid_file));
    first.kill(SIGKILL);
    ASSERT_TRUE(alive(game));
    const fs::path sessions = harness_.runtime_root() / "Sessions";
    std::vector<fs::path> folders;
    for (const auto& entry : entries_of(sessions))
        if (fs::is_directory(entry)) folders.push_back(entry);
    ASSERT_EQ(folders.size(), 1u);
    const std::size_t materialised = files_below(folders[0]);

    Actor second = actor("quorvel_launch_game", R"({"gameId":"g1"})");
    EXPECT_EQ(second.answer(), "error Game 'g1' is already running");
    EXPECT_TRUE(alive(game));
    EXPECT_EQ(files_below(folders[0]), materialised) << "the playing game's files are all there";

    ASSERT_TRUE(base::write_file(go_on_, base::as_bytes("")));
    ASSERT_TRUE(wait_until([&] { return !alive(game); }, 60s));
    EXPECT_EQ(actor("start-up").answer(), "");
    EXPECT_TRUE(entries_of(sessions).empty()) << "the next start removes what the game left";
    EXPECT_TRUE(actor("quorvel_launch_game", R"({"gameId":"g1"})").answer().starts_with(R"(json {"report":)"))
        << "the game plays again";
}

// While one launcher updates a game, another launcher's start keeps the
// files being written, and its requests to change that game are refused at
// once, changing nothing; the update then completes.
TEST_F(SharedDataRoot, AnInstallInProgressKeepsItsFilesAndRefusesOthers) {
    auto first_release = install("g1", "r1", fake_game_files());
    const fs::path staging_root = installation("g1") / "runtime" / "staging";
    const std::string busy = "Game 'g1' is being installed, updated or restored";

    // The update is stopped while it writes its staging folder; should it
    // get past that first, it is tried again with another release.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto release =
            releases_.publish("g1", fmt::format("r2-{}", attempt), many_files(static_cast<char>('b' + attempt)));
        Actor updating = actor("quorvel_install_or_update_from_manifest", install_args(release.manifest_json));
        std::optional<fs::path> staging;
        wait_until(
            [&] {
                std::error_code ec;  // an entry may go while it is looked at
                for (const auto& entry : entries_of(staging_root))
                    if (!fs::is_empty(entry, ec) && !ec) staging = entry;
                return staging || !updating.running();
            },
            120s);
        if (!staging) {
            EXPECT_TRUE(updating.answer().starts_with("json ")) << attempt;
            continue;
        }
        updating.kill(SIGSTOP);
        if (!fs::exists(*staging)) {  // promoted meanwhile
            updating.kill(SIGCONT);
            EXPECT_TRUE(updating.answer().starts_with("json ")) << attempt;
            continue;
        }
        const std::size_t staged = files_below(*staging);
        const auto state = [&] { return base::read_text_file(installation("g1") / "state.json").value_or(""); };
        const std::string state_before = state();

        EXPECT_EQ(actor("start-up").answer(), "");
        EXPECT_GE(files_below(*staging), staged) << "a start keeps the files of the update in progress";
        EXPECT_EQ(brief(actor("quorvel_install_or_update_from_manifest", install_args(release.manifest_json)).answer()),
                  "error Runtime error: " + busy);
        EXPECT_EQ(actor("quorvel_rollback_game", R"({"gameId":"g1"})").answer(), "error Runtime error: " + busy);
        EXPECT_EQ(actor("quorvel_install_qvl", nlohmann::json{{"qvlPath", first_release.container}}.dump()).answer(),
                  "error " + busy);
        EXPECT_EQ(state(), state_before);
        EXPECT_GE(files_below(*staging), staged);

        updating.kill(SIGCONT);
        const std::string answer = updating.answer();
        ASSERT_TRUE(answer.starts_with("json ")) << brief(answer);
        auto result = parsed(answer.substr(5));
        EXPECT_EQ(result["state"]["active_release_id"], fmt::format("r2-{}", attempt));
        EXPECT_EQ(result["state"]["previous_release_id"], "r1");
        EXPECT_FALSE(fs::exists(installation("g1") / "runtime")) << "the update cleans up after itself";
        EXPECT_FALSE(fs::exists(installation("g1").string() + ".lock"));
        return;
    }
    FAIL() << "no update was caught while it wrote its files";
}

// Two requests to install one release in one launcher (a double click), the
// second sent while the first writes its files: each is done whole or
// refused whole, never broken by the other.
TEST_F(SharedDataRoot, TwoRequestsForOneGameAtOnceNeverBreakEachOther) {
    auto release = releases_.publish("g1", "r1", many_files('a'));
    const fs::path staging_root = installation("g1") / "runtime" / "staging";
    for (int round = 0; round < 2; ++round) {
        auto first = harness_.start(
            json_request("quorvel_install_or_update_from_manifest", install_args(release.manifest_json)));
        wait_until([&] { return !entries_of(staging_root).empty() || first->answered(); }, 120s);
        auto second = harness_.start(
            json_request("quorvel_install_or_update_from_manifest", install_args(release.manifest_json)));
        int installed = 0;
        for (auto* call : {first.get(), second.get()}) {
            const IpcResponse answer = call->wait();
            if (answer.kind == IpcResponse::Kind::json) {
                ++installed;
            } else {
                EXPECT_EQ(answer.error, "Runtime error: Game 'g1' is being installed, updated or restored");
            }
        }
        EXPECT_GE(installed, 1) << round;
        EXPECT_EQ(parsed(harness_.call("quorvel_runtime_overview"))["installed_games"][0]["active_release_id"], "r1");
        EXPECT_FALSE(fs::exists(installation("g1") / "runtime"));
    }
}

}  // namespace
