#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "quorvel/base/io.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/session.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/runtime/session_script.hpp"
#include "release_fixture.hpp"
#include "text_shape.hpp"

using namespace quorvel;
using namespace quorvel::runtime;
namespace qt = quorvel::testing;
namespace fs = std::filesystem;

namespace {

// A stand-in for a game: a shell script that reports what it was given and
// does what the test asks; actions that are a whole script replace it.
std::string fake_game(std::string_view actions) {
    if (actions.starts_with("#!")) return std::string(actions);
    return std::string(
               "#!/bin/sh\n"
               "printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
               "printf 'save=%s|%s\\n' \"$QUORVEL_SAVE_DIR\" \"$RENPY_SAVE_DIRECTORY\"\n"
               "printf 'ids=%s|%s|%s\\n' \"$QUORVEL_MANAGED_RUNTIME\" \"$QUORVEL_GAME_ID\" "
               "\"$QUORVEL_RELEASE_ID\"\n"
               "printf 'args=%s\\n' \"$*\"\n") +
           std::string(actions);
}

std::vector<qt::FixtureFile> game_release(std::string_view actions, bool with_common = false) {
    std::vector<qt::FixtureFile> files = {
        {"Game.sh", fake_game(actions), true, format::FileCategory::linux_executable},
        {"game/script.rpyc", qt::compressible_text(5000), false, format::FileCategory::rpyc_script},
        {"game/images/bg.png", qt::noise(3000), false, format::FileCategory::asset_data},
        {"empty.txt", "", false, format::FileCategory::other},
    };
    if (with_common) files.push_back({"renpy/common/00start.rpy", "init python: pass\n"});
    return files;
}

struct SessionWorld : qt::ReleaseWorld {
    // What an update from this release leaves: its state and cached manifest.
    void record(const qt::PublishedRelease& release) {
        const auto& m = release.manifest();
        InstallationState state{m.game_id,
                                m.game_name,
                                m.release_id,
                                std::nullopt,
                                m.platform,
                                m.entry_point,
                                std::nullopt,
                                m.package_root_hash_hex,
                                "2026-01-01T00:00:00+00:00",
                                "2026-01-01T00:00:00+00:00",
                                m.total_original_size,
                                m.file_count};
        ASSERT_TRUE(write_installation_state(root(), state));
        fs::create_directories(cached_manifest_path(root(), m.game_id, m.release_id).parent_path());
        ASSERT_TRUE(base::write_file(cached_manifest_path(root(), m.game_id, m.release_id),
                                     base::as_bytes(format::manifest_to_pretty_json(m))));
    }

    // Publishes and records a release of the fake game.
    qt::PublishedRelease installed(const std::string& game, const std::string& release, std::string_view actions,
                                   bool with_common = false) {
        auto published = publish(game, release, game_release(actions, with_common));
        record(published);
        return published;
    }

    // A manifest changed by a test, recorded as the installed one.
    void record_changed(const qt::PublishedRelease& release, void (*change)(format::ReleaseManifest&)) {
        auto m = release.manifest();
        change(m);
        record({resign(m), release.data_key, release.container});
    }

    RuntimeResult<SessionReport> launch(const std::string& game, const qt::PublishedRelease& release,
                                        std::vector<std::string> arguments = {},
                                        GameRunningNotifier notifier = nullptr) {
        return launch_session(root(), game, store(), release.data_key ? &*release.data_key : nullptr, arguments,
                              std::move(notifier));
    }

    std::size_t session_folders() const {
        if (!fs::exists(sessions_dir(root()))) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(sessions_dir(root())), {}));
    }
};

}  // namespace

TEST(Session, PlaysTheGameFromAFreshFolderWithItsSavesBoundAndLogsIt) {
    SessionWorld w;
    w.containers().options().entry_point = "Game.sh";
    auto release = w.installed("Demo Game", "1.0 beta",
                               "ls game\n"
                               "printf 'saved' > \"$QUORVEL_SAVE_DIR/1-1-LT1.save\"\n"
                               "printf 'warning\\n' >&2\n");
    int notices = 0;
    auto report = w.launch("Demo Game", release, {"--one", "two words"}, [&] { ++notices; });
    ASSERT_TRUE(report) << report.error().message();

    const fs::path saves = w.root() / "UserData" / "Demo_Game" / "saves";
    const fs::path session = report->executable_path.parent_path();
    EXPECT_EQ(report->game_id, "Demo Game");
    EXPECT_EQ(report->release_id, "1.0 beta");
    EXPECT_EQ(report->executable_path.filename(), "Game.sh");
    EXPECT_EQ(session.parent_path(), sessions_dir(w.root()));
    EXPECT_EQ(report->save_directory, saves);
    EXPECT_EQ(report->exit_code, 0);
    EXPECT_FALSE(report->crashed);
    EXPECT_EQ(notices, 1);

    // The injected script sits in "game" (the release has no renpy/common).
    EXPECT_TRUE(qt::has_shape(report->stdout, "cwd=" + session.string() + "\n" + "save=" + saves.string() + "|" +
                                                  saves.string() + "\n" +
                                                  "ids=1|Demo Game|1.0 beta\nargs=--one two words\n"
                                                  "00_qvl_sys_########.rpy\nimages\nscript.rpyc\n"))
        << report->stdout;
    EXPECT_EQ(report->stderr, "warning\n");

    EXPECT_FALSE(fs::exists(session)) << "the session folder goes with the session";
    EXPECT_EQ(*base::read_text_file(saves / "1-1-LT1.save"), "saved");
    EXPECT_TRUE(qt::has_shape(report->log_file_path.filename().string(), "session_1_0_beta_%%%%%%%%_%%%%%%.log"));
    EXPECT_EQ(report->log_file_path.parent_path(), w.root() / "UserData" / "Demo_Game" / "logs");
    EXPECT_EQ(*base::read_text_file(report->log_file_path),
              "=== Quorvel Hardened Ephemeral Session Log ===\n"
              "game_id: Demo Game\n"
              "release_id: 1.0 beta\n"
              "save_dir: " +
                  saves.string() +
                  "\n"
                  "exit_code: Some(0)\n"
                  "crashed: false\n"
                  "\n"
                  "--- STDOUT ---\n" +
                  report->stdout +
                  "\n"
                  "--- STDERR ---\n"
                  "warning\n"
                  "\n");
}

TEST(Session, ExitCodesAndSignalsAreReportedAndOutputIsMadeValidText) {
    struct Case {
        const char* actions;
        int exit_code;
        bool crashed;
    } cases[] = {
        {"exit 1\n", 1, true},
        {"#!/bin/sh\nkill -SEGV $$\n", 128 + 11, true},
        {"printf 'bad \\377 byte' >&2\nexit 0\n", 0, false},
    };
    for (const auto& c : cases) {
        SessionWorld w;
        auto release = w.installed("g", "r1", c.actions);
        auto report = w.launch("g", release);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->exit_code, c.exit_code) << c.actions;
        EXPECT_EQ(report->crashed, c.crashed) << c.actions;
        auto log = *base::read_text_file(report->log_file_path);
        EXPECT_NE(log.find(fmt::format("exit_code: Some({})\ncrashed: {}\n", c.exit_code, c.crashed)),
                  std::string::npos);
        if (c.exit_code == 0) {
            EXPECT_EQ(report->stderr, "bad \xEF\xBF\xBD byte");
            EXPECT_TRUE(log.ends_with("--- STDERR ---\nbad \xEF\xBF\xBD byte\n"));
        }
        if (c.exit_code == 139) {
            EXPECT_TRUE(log.ends_with("--- STDOUT ---\n\n--- STDERR ---\n\n"));
        }
    }
}

TEST(Session, TheScriptGoesIntoRenpyCommonWhenTheReleaseHasItAndNowhereWithoutAGameFolder) {
    {
        SessionWorld w;
        auto release = w.installed("g", "r1", "ls renpy/common game\n", true);
        auto report = w.launch("g", release);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(qt::has_shape(report->stdout, "*renpy/common:\n000qvl_sys_########.rpy\n*")) << report->stdout;
        EXPECT_EQ(report->stdout.find("qvl_sys"), report->stdout.rfind("qvl_sys")) << "one script only";
    }
    {
        SessionWorld w;
        auto published = w.publish("g", "r1", {{"Game.sh", fake_game("ls\n"), true}, {"data/a.txt", "a"}});
        w.record(published);
        auto report = w.launch("g", published);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->stdout.ends_with("\nGame.sh\ndata\n")) << report->stdout;
    }
    EXPECT_TRUE(build_session_script().starts_with("init 9999 python:\n    def _qvl_bind_savedir():\n"));
    EXPECT_TRUE(build_session_script().ends_with("\n    _qvl_bind_savedir()\n"));
}

TEST(Session, MaterialisationFailuresNameTheChunkOrFileAndRemoveTheFolder) {
    struct Case {
        const char* name;
        void (*damage)(SessionWorld&, const qt::PublishedRelease&);
        std::string expected;  // the beginning of the message
    };
    const Case cases[] = {
        {"chunk altered by one byte",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             const auto& c = r.manifest().chunks[2];
             auto bytes = *base::read_file(w.chunk_path(c.stored_hash_hex));
             bytes.back() ^= 1;
             ASSERT_TRUE(base::write_file(w.chunk_path(c.stored_hash_hex), bytes));
         },
         "Container format/security error: Decryption / AEAD authentication failed for chunk 2 (tampered ciphertext, "
         "wrong key, or mismatched associated data)"},
        {"stored hash naming a path outside the store",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             // Were the name used, this file would be read and fail its hash.
             ASSERT_TRUE(base::write_file(w.store().parent_path() / "x.chunk", base::as_bytes("outside")));
             w.record_changed(r, [](format::ReleaseManifest& m) { m.chunks[0].stored_hash_hex = "../x"; });
         },
         "Installation integrity check failed: missing encrypted chunk ../x; reinstall from Library"},
        {"chunks past the end of the list",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest& m) {
                 m.files.back().first_chunk_index = static_cast<std::uint32_t>(m.chunks.size() - 1);
                 m.files.back().chunk_count = 4;
             });
         },
         "Container format/security error: Malformed chunk table: missing chunk "},
        {"an empty file with the wrong hash",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest& m) {
                 m.files.push_back({77, "saves/.keep", "other", false, 0, 0, 0, 0, std::string(64, 'f')});
             });
         },
         "Container format/security error: File integrity check failed for 'saves/.keep': expected SHA-256 ffff"},
        {"the entry point missing from the release",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest&) {});
             auto state = *read_installation_state(w.root(), "g");
             state.entry_point = "NoSuchGame.sh";
             ASSERT_TRUE(write_installation_state(w.root(), state));
         },
         "Failed to launch Ren'Py executable '"},
        {"the entry point a folder",
         [](SessionWorld& w, const qt::PublishedRelease&) {
             auto state = *read_installation_state(w.root(), "g");
             state.entry_point = "game";
             ASSERT_TRUE(write_installation_state(w.root(), state));
         },
         "Failed to launch Ren'Py executable '"},
        {"no data key for encrypted chunks", [](SessionWorld&, const qt::PublishedRelease&) {},
         "Container format/security error: Missing decryption key: container is encrypted, provide authorized DEK or "
         "KEK"},
    };
    for (const auto& c : cases) {
        SessionWorld w;
        auto release = w.installed("g", "r1", "exit 0\n");
        c.damage(w, release);
        int notices = 0;
        auto key = std::string(c.name) == "no data key for encrypted chunks" ? std::nullopt : release.data_key;
        auto report = launch_session(w.root(), "g", w.store(), key ? &*key : nullptr, {}, [&] { ++notices; });
        ASSERT_FALSE(report) << c.name;
        EXPECT_TRUE(report.error().message().starts_with(c.expected)) << c.name << ": " << report.error().message();
        EXPECT_EQ(w.session_folders(), 0u) << c.name;
        EXPECT_EQ(notices, 0) << c.name;
    }
}

TEST(Session, EntryPointFailuresNameTheExecutableAndTheCause) {
    SessionWorld w;
    auto release = w.installed("g", "r1", "exit 0\n");
    auto state = *read_installation_state(w.root(), "g");
    state.entry_point = "Missing.sh";
    ASSERT_TRUE(write_installation_state(w.root(), state));
    auto missing = w.launch("g", release);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(qt::has_shape(missing.error().message(), "Failed to launch Ren'Py executable '*/Sessions/s_" +
                                                             std::string(24, '#') +
                                                             "/Missing.sh': "
                                                             "entry point executable does not exist"))
        << missing.error().message();

    state.entry_point = "game";
    ASSERT_TRUE(write_installation_state(w.root(), state));
    auto folder = w.launch("g", release);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message().ends_with("/game': Permission denied (os error 13)"))
        << folder.error().message();
}

TEST(Session, StateAndManifestProblemsComeFirst) {
    SessionWorld w;
    auto missing = launch_session(w.root(), "My Game", w.store(), nullptr, {}, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Game 'My Game' is not installed or has no active verified release");

    auto release = w.installed("g", "r1", "exit 0\n");
    fs::remove(cached_manifest_path(w.root(), "g", "r1"));
    auto no_manifest = w.launch("g", release);
    ASSERT_FALSE(no_manifest);
    EXPECT_EQ(no_manifest.error().message(),
              "Installation integrity check failed: cached release manifest is missing; reinstall the game from "
              "Library");
    EXPECT_FALSE(fs::exists(sessions_dir(w.root())));
}

TEST(Session, AGameInstalledFromAContainerPlaysFromThatContainer) {
    SessionWorld w;
    w.containers().options().game_id = "g";
    w.containers().options().release_id = "r1";
    auto files = game_release("exit 3\n");
    auto written = w.containers().write(files, "g.qvl");
    ASSERT_TRUE(written);
    ASSERT_TRUE(install_container(w.root(), w.containers().path("g.qvl"), w.containers().signing_key().public_key(),
                                  w.containers().kek()));
    remove_installation_runtime(w.root());  // what the next start does
    // The store holds none of its chunks.
    auto report = launch_session(w.root(), "g", w.store(), &*written->data_key, {}, nullptr);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 3);

    // Without the kept container, the first chunk of the first file is missing.
    fs::remove(cached_container_path(w.root(), "g", "r1"));
    auto missing = launch_session(w.root(), "g", w.store(), &*written->data_key, {}, nullptr);
    ASSERT_FALSE(missing);
    const auto& m = written->manifest;
    EXPECT_EQ(missing.error().message(), "Installation integrity check failed: missing encrypted chunk " +
                                             m.chunks[m.files[0].first_chunk_index].stored_hash_hex +
                                             "; reinstall from Library");
    EXPECT_EQ(w.session_folders(), 0u);
}

TEST(Session, AnUnwritableLogDoesNotFailTheSession) {
    SessionWorld w;
    auto release = w.installed("g", "r1", "exit 0\n");
    fs::create_directories(user_data_dir(w.root(), "g"));
    fs::create_directory_symlink("/proc", user_data_dir(w.root(), "g") / "logs");  // no file can be made there
    auto report = w.launch("g", release);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->log_file_path.parent_path(), user_data_dir(w.root(), "g") / "logs");
    EXPECT_FALSE(fs::exists(report->log_file_path));
}

TEST(Session, TheReportAsJson) {
    SessionReport report{"g",         "r1", "/s/Game.sh", "/u/saves", "/u/logs/session.log",
                         -1073741819, true, "out\n",      "\"err\""};
    std::string out;
    auto writer = json::Writer::compact(out);
    ASSERT_TRUE(session_report_to_json(report, writer));
    EXPECT_EQ(out, R"({"game_id":"g","release_id":"r1","executable_path":"/s/Game.sh","save_directory":"/u/saves",)"
                   R"("log_file_path":"/u/logs/session.log","exit_code":-1073741819,"crashed":true,)"
                   R"("stdout":"out\n","stderr":"\"err\""})");

    report.exit_code.reset();
    report.crashed = false;
    out.clear();
    auto again = json::Writer::compact(out);
    ASSERT_TRUE(session_report_to_json(report, again));
    EXPECT_NE(out.find(R"("exit_code":null,"crashed":false)"), std::string::npos);

    report.save_directory = "/u/caf\xE9/saves";
    out.clear();
    auto refused_writer = json::Writer::compact(out);
    auto refused = session_report_to_json(report, refused_writer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(out.empty());
}
