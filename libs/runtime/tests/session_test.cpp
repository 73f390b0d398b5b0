/*
 * Runs real game sessions from start to finish, with a shell script in the game's place, and
 * checks the report, the log, the saves and what stays on disk. A test publishes a release into a
 * temporary world, records it as installed, may damage it, and then launches it; the script prints
 * its folder, environment and arguments, so the captured output shows what the launch gave it.
 * Sessions that must overlap run on a thread of their own and are held open by a file the script
 * waits for. The program defines flock itself, so one shared setting decides how file locks
 * behave, and a test that changes it has to put it back.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "quorvel/base/io.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/entry_program.hpp"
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

// The file locks of this test program: the system's, or those of a file
// system that grants an exclusive lock only on a file opened for writing (NFS,
// which answers a folder's lock with "Bad file descriptor"), or of one that
// has no locks at all. The library's calls of flock come here.
enum class Locks { system, nfs, none };
// Atomic because the test body changes it while a session on another thread may be calling flock.
// It belongs to the whole program, so a value left behind would also govern the tests that run
// later.
static std::atomic<Locks> g_locks{Locks::system};

// Has the C library's name and signature, so calls from this program are linked to this definition
// in place of the system's. The setting is read anew at each call, so one session can meet
// different lock behaviour at its start and at its end.
extern "C" int flock(int fd, int operation) noexcept {
    switch (g_locks.load()) {
        case Locks::system: break;
        case Locks::nfs:
            // The operation is a set of flags, so LOCK_EX is tested by mask: LOCK_EX | LOCK_NB
            // counts as exclusive too. O_ACCMODE picks the access mode out of the descriptor's
            // flags. Shared locks, unlocks, and exclusive locks on a writable descriptor go on to
            // the system.
            if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                errno = EBADF;
                return -1;
            }
            break;
        case Locks::none: errno = ENOLCK; return -1;
    }
    // The raw system call is needed because a call to flock here would come back to this function
    // without end. syscall keeps the same contract: -1 with errno set on failure.
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

// A stand-in for a game: a shell script that reports what it was given and
// does what the test asks; actions that are a whole script replace it.
std::string fake_game(std::string_view actions) {
    // A script that brings its own first line prints none of the report lines, so its output is
    // exactly what it writes itself, which may be nothing.
    if (actions.starts_with("#!")) return std::string(actions);
    // The actions come last, so they decide the exit status and their output follows the args
    // line. Tests therefore compare the end of the output when only the actions matter. "$*" joins
    // the arguments with spaces: "--one" and "two words" are printed as "--one two words".
    return std::string(
               "#!/bin/sh\n"
               "printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
               "printf 'save=%s|%s\\n' \"$QUORVEL_SAVE_DIR\" \"$RENPY_SAVE_DIRECTORY\"\n"
               "printf 'ids=%s|%s|%s\\n' \"$QUORVEL_MANAGED_RUNTIME\" \"$QUORVEL_GAME_ID\" "
               "\"$QUORVEL_RELEASE_ID\"\n"
               "printf 'args=%s\\n' \"$*\"\n") +
           std::string(actions);
}

// Besides a script and an image the release has an empty file, so ordinary launches also have to
// lay out a file without any bytes. Only Game.sh is marked executable.
std::vector<qt::FixtureFile> game_release(std::string_view actions, bool with_common = false) {
    std::vector<qt::FixtureFile> files = {
        {"Game.sh", fake_game(actions), true, format::FileCategory::linux_executable},
        {"game/script.rpyc", qt::compressible_text(5000), false, format::FileCategory::rpyc_script},
        {"game/images/bg.png", qt::noise(3000), false, format::FileCategory::asset_data},
        {"empty.txt", "", false, format::FileCategory::other},
    };
    // One file under renpy/common is enough to make that folder exist in the session, which
    // changes where the injected script goes.
    if (with_common) files.push_back({"renpy/common/00start.rpy", "init python: pass\n"});
    return files;
}

// Adds to a published release what makes it count as installed. A launch reads the state and the
// cached manifest under root() and takes chunks from the store, so publish and record both have to
// come before launch.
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
        // A failed ASSERT leaves only this function. The test that called it carries on, and its
        // launch then fails as well.
        ASSERT_TRUE(write_installation_state(root(), state));
        // The manifest's folder depends on the game and release ids, so it is made anew for each
        // release before the file is written.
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
        // Works on a copy and signs it again, so that the launch meets the change itself and not a
        // signature that no longer fits. The data key and container are those of the original
        // release, and its chunks in the store stay as they were.
        auto m = release.manifest();
        change(m);
        record({resign(m), release.data_key, release.container});
    }

    RuntimeResult<SessionReport> launch(const std::string& game, const qt::PublishedRelease& release,
                                        std::vector<std::string> arguments = {},
                                        GameRunningNotifier notifier = nullptr) {
        // The key is passed as a pointer into the release, or null when the release has none, so
        // the release has to outlive the call.
        return launch_session(root(), game, store(), release.data_key ? &*release.data_key : nullptr, arguments,
                              std::move(notifier));
    }

    // The message of a launch that is refused before any session folder is
    // made.
    std::string refused(const std::string& game, const qt::PublishedRelease& release) {
        auto report = launch(game, release);
        EXPECT_FALSE(report) << game;
        // Looks for the parent of all session folders, so it holds only in a world where no
        // earlier launch has made that folder, or where the test has removed it first.
        EXPECT_FALSE(fs::exists(sessions_dir(root()))) << game;
        return report ? std::string() : report.error().message();
    }

    // Session folders and their lock files.
    std::size_t session_entries() const {
        // A directory iterator throws on a missing folder, and before the first launch there is
        // none. A running session counts as 2 entries, its folder and the lock file beside it; 0
        // means that both are gone.
        if (!fs::exists(sessions_dir(root()))) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(sessions_dir(root())), {}));
    }
};

}  // namespace

TEST(Session, PlaysTheGameFromAFreshFolderWithItsSavesBoundAndLogsIt) {
    SessionWorld w;
    w.containers().options().entry_point = "Game.sh";
    // The spaces and the dot in the two ids are deliberate: the report, the log and the game's
    // environment keep "Demo Game" and "1.0 beta" as given, while file names use Demo_Game and
    // 1_0_beta.
    auto release = w.installed("Demo Game", "1.0 beta",
                               "ls game\n"
                               "printf 'saved' > \"$QUORVEL_SAVE_DIR/1-1-LT1.save\"\n"
                               "printf 'warning\\n' >&2\n");
    int notices = 0;
    auto report = w.launch("Demo Game", release, {"--one", "two words"}, [&] { ++notices; });
    ASSERT_TRUE(report) << report.error().message();

    const fs::path saves = w.root() / "UserData" / "Demo_Game" / "saves";
    // Only the path is used from here on. The folder has been removed by the time launch returns,
    // so its contents can be judged only by what the game printed.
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
    // Each output section is the captured text with one newline added. "warning\n" therefore ends
    // in an empty line, and a section without output is a single empty line.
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
    // A non-zero exit status counts as a crash, even a plain 1. Death by a signal is reported as
    // 128 plus its number, as shells do: SIGSEGV is 11, which gives 139. The last case writes the
    // octal byte 377, which cannot occur in UTF-8.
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
        // The invalid byte becomes U+FFFD, in UTF-8 the three bytes EF BF BD, both in the report
        // and in the log. The text has no newline of its own, so the log ends with just the one
        // added after the section.
        if (c.exit_code == 0) {
            EXPECT_EQ(report->stderr, "bad \xEF\xBF\xBD byte");
            EXPECT_TRUE(log.ends_with("--- STDERR ---\nbad \xEF\xBF\xBD byte\n"));
        }
        // This case replaces the whole script and prints nothing, so both sections of the log have
        // to be empty.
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
        // The first and the last match being at the same place means there is just one. The check
        // before it rules out that there is none, where both searches would also agree.
        EXPECT_EQ(report->stdout.find("qvl_sys"), report->stdout.rfind("qvl_sys")) << "one script only";
    }
    {
        SessionWorld w;
        auto published = w.publish("g", "r1", {{"Game.sh", fake_game("ls\n"), true}, {"data/a.txt", "a"}});
        w.record(published);
        auto report = w.launch("g", published);
        ASSERT_TRUE(report) << report.error().message();
        // ls sorts by name, so a game or renpy folder made only to hold the script would be listed
        // after data and break this ending.
        EXPECT_TRUE(report->stdout.ends_with("\nGame.sh\ndata\n")) << report->stdout;
    }
    // Ren'Py runs init blocks in ascending order of priority, so 9999 puts the binding after
    // blocks with lower numbers. The last line is the call, without which the function would be
    // defined but not run.
    EXPECT_TRUE(build_session_script().starts_with("init 9999 python:\n    def _qvl_bind_savedir():\n"));
    EXPECT_TRUE(build_session_script().ends_with("\n    _qvl_bind_savedir()\n"));
}

TEST(Session, MaterialisationFailuresNameTheChunkOrFileAndRemoveTheFolder) {
    // Each row installs a sound release and then spoils one thing between installing and
    // launching. The messages are compared only at their beginning, since the rest can hold hashes
    // and session paths that differ from run to run.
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
             // Flipping one bit keeps the file's length, so the damage shows only when the
             // contents are checked.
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
        {"a pipe where a chunk file was",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             // Looked at, never waited on: it is no chunk file.
             const auto path = w.chunk_path(r.manifest().chunks[1].stored_hash_hex);
             // mkfifo fails on a path that exists, so the chunk has to go first. Opening a pipe
             // for reading waits until somebody writes to it, so a launch that simply opened this
             // path would hang instead of failing.
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         "Installation integrity check failed: missing encrypted chunk "},
        {"chunks past the end of the list",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest& m) {
                 // Starts the last file at the final chunk and claims four. With 10 chunks that
                 // would be 9 to 12, of which only 9 exists, so the range begins inside the table
                 // and runs past its end.
                 m.files.back().first_chunk_index = static_cast<std::uint32_t>(m.chunks.size() - 1);
                 m.files.back().chunk_count = 4;
             });
         },
         "Container format/security error: Malformed chunk table: missing chunk "},
        {"an empty file with the wrong hash",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest& m) {
                 // The file has no bytes and no chunks, so no chunk check can catch it; only
                 // comparing the hash of empty content with 64 times "f" can.
                 m.files.push_back({77, "saves/.keep", "other", false, 0, 0, 0, 0, std::string(64, 'f')});
             });
         },
         "Container format/security error: File integrity check failed for 'saves/.keep': expected SHA-256 ffff"},
        {"the entry point missing from the release",
         [](SessionWorld& w, const qt::PublishedRelease& r) {
             w.record_changed(r, [](format::ReleaseManifest&) {});
             // Changes the entry point in the recorded state alone and leaves the manifest as it
             // is. The launch is thus shown to start what the state names.
             auto state = *read_installation_state(w.root(), "g");
             state.entry_point = "NoSuchGame.sh";
             ASSERT_TRUE(write_installation_state(w.root(), state));
         },
         "Failed to launch Ren'Py executable '"},
        {"the entry point a folder",
         [](SessionWorld& w, const qt::PublishedRelease&) {
             auto state = *read_installation_state(w.root(), "g");
             // The folder exists in the release, so a check for existence alone would let it
             // through.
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
        // The row without a key is recognised by its name, so this text and the one in the table
        // have to stay the same. All other rows get the release's own key.
        auto key = std::string(c.name) == "no data key for encrypted chunks" ? std::nullopt : release.data_key;
        auto report = launch_session(w.root(), "g", w.store(), key ? &*key : nullptr, {}, [&] { ++notices; });
        ASSERT_FALSE(report) << c.name;
        EXPECT_TRUE(report.error().message().starts_with(c.expected)) << c.name << ": " << report.error().message();
        // Counts lock files too, so a failed launch has to remove both the folder and the file
        // beside it. The notifier stays silent because no game was started.
        EXPECT_EQ(w.session_entries(), 0u) << c.name;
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
    // The message gives the full path inside the session folder, whose name is "s_" followed by 24
    // characters that differ from launch to launch; hence a shape and not a fixed text.
    EXPECT_TRUE(qt::has_shape(missing.error().message(), "Failed to launch Ren'Py executable '*/Sessions/s_" +
                                                             std::string(24, '#') +
                                                             "/Missing.sh': "
                                                             "entry point executable does not exist"))
        << missing.error().message();

    state.entry_point = "game";
    ASSERT_TRUE(write_installation_state(w.root(), state));
    auto folder = w.launch("g", release);
    ASSERT_FALSE(folder);
    // The path exists here, so the failure comes from the attempt to run it. Linux answers the
    // execution of a folder with EACCES, which is error 13.
    EXPECT_TRUE(folder.error().message().ends_with("/game': Permission denied (os error 13)"))
        << folder.error().message();
}

TEST(Session, StateAndManifestProblemsComeFirst) {
    SessionWorld w;
    // Nothing has been installed in this world yet, so the missing state has to be reported before
    // the null key or the null notifier could matter.
    auto missing = launch_session(w.root(), "My Game", w.store(), nullptr, {}, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Game 'My Game' is not installed or has no active verified release");

    auto release = w.installed("g", "r1", "exit 0\n");
    fs::remove(cached_manifest_path(w.root(), "g", "r1"));
    EXPECT_EQ(w.refused("g", release),
              "Installation integrity check failed: cached release manifest is missing; reinstall the game from "
              "Library");
}

TEST(Session, AGameInstalledFromAContainerPlaysFromThatContainer) {
    SessionWorld w;
    // The container carries its own ids, and these are the ones it is installed under. They have
    // to match the "g" and "r1" used below for the launch and for the path of the kept container.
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
    // The same launch with the same key now fails, which shows that the chunks of the first one
    // came from the kept container. The message names the hash that the first file's first chunk
    // has in the manifest.
    auto missing = launch_session(w.root(), "g", w.store(), &*written->data_key, {}, nullptr);
    ASSERT_FALSE(missing);
    const auto& m = written->manifest;
    EXPECT_EQ(missing.error().message(), "Installation integrity check failed: missing encrypted chunk " +
                                             m.chunks[m.files[0].first_chunk_index].stored_hash_hex +
                                             "; reinstall from Library");
    EXPECT_EQ(w.session_entries(), 0u);
}

TEST(Session, AnUnwritableLogDoesNotFailTheSession) {
    SessionWorld w;
    auto release = w.installed("g", "r1", "exit 0\n");
    fs::create_directories(user_data_dir(w.root(), "g"));
    // The link needs its parent folder, hence the line before. Pointing it at /proc stops even
    // root from creating files there, which removing write permission would not do.
    fs::create_directory_symlink("/proc", user_data_dir(w.root(), "g") / "logs");  // no file can be made there
    auto report = w.launch("g", release);
    ASSERT_TRUE(report) << report.error().message();
    // The report still says where the log would have been, so a path in the report is no promise
    // that the file exists.
    EXPECT_EQ(report->log_file_path.parent_path(), user_data_dir(w.root(), "g") / "logs");
    EXPECT_FALSE(fs::exists(report->log_file_path));
}

TEST(Session, TheReportAsJson) {
    // The negative exit code has to come out as a signed number, and the newline and the quotes in
    // the two outputs have to be escaped.
    SessionReport report{"g",         "r1", "/s/Game.sh", "/u/saves", "/u/logs/session.log",
                         -1073741819, true, "out\n",      "\"err\""};
    std::string out;
    auto writer = json::Writer::compact(out);
    ASSERT_TRUE(session_report_to_json(report, writer));
    EXPECT_EQ(out, R"({"game_id":"g","release_id":"r1","executable_path":"/s/Game.sh","save_directory":"/u/saves",)"
                   R"("log_file_path":"/u/logs/session.log","exit_code":-1073741819,"crashed":true,)"
                   R"("stdout":"out\n","stderr":"\"err\""})");

    // A session without an exit code is written as null and not left out, so a reader finds the
    // same keys in either case.
    report.exit_code.reset();
    report.crashed = false;
    out.clear();
    auto again = json::Writer::compact(out);
    ASSERT_TRUE(session_report_to_json(report, again));
    EXPECT_NE(out.find(R"("exit_code":null,"crashed":false)"), std::string::npos);

    // A lone byte E9 followed by a slash is not valid UTF-8, though a Linux path may contain it.
    // The report is refused as a whole: the output stays empty, so no half-written object is left
    // behind.
    report.save_directory = "/u/caf\xE9/saves";
    out.clear();
    auto refused_writer = json::Writer::compact(out);
    auto refused = session_report_to_json(report, refused_writer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(out.empty());
}

namespace {

// Until the file exists, as a game waits for the player; a minute at most,
// so that a test that never lets it go on still ends.
std::string game_waiting_for(const fs::path& file) {
    // 3000 rounds of 0.02 seconds make the minute. The path stands between single quotes in the
    // script, so it must not contain one itself.
    return fake_game(
        fmt::format("i=0; while [ ! -e '{}' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\n", file.string()));
}

// A session on a thread of its own, of a game that plays until go_on exists
// (which it is given at the latest when this ends).
struct RunningSession {
    // The order of the members matters. The future is taken from the promise and so comes after
    // it. The session's own future is last and is therefore destroyed first; coming from
    // std::async, it waits there for the thread, which may still use the promise.
    fs::path go_on;
    std::promise<void> started_promise;
    std::future<void> started = started_promise.get_future();
    std::future<RuntimeResult<SessionReport>> done;

    RunningSession(SessionWorld& w, const std::string& game, const qt::PublishedRelease& release, fs::path go_on_file)
        : go_on(std::move(go_on_file)) {
        const base::Key32* key = release.data_key ? &*release.data_key : nullptr;
        // The thread refers to the world and to the key inside the release, so both have to
        // outlive this object; the game's name is copied. The notifier may run only once, as
        // setting a promise a second time throws.
        done = std::async(std::launch::async, [this, &w, game, key] {
            return launch_session(w.root(), game, w.store(), key, {}, [this] { started_promise.set_value(); });
        });
    }
    // Lets the game go on before the members are destroyed. Without this, a test that stops early
    // would sit in the future's destructor until the script's own minute is over.
    ~RunningSession() { end_game(); }

    // False when the session ended without starting the game.
    bool game_started() {
        // Watches both futures, so a launch that fails is noticed at the next round and not only
        // at the limit. 6000 rounds of 10 milliseconds make a minute.
        for (int i = 0; i < 6000; ++i) {
            if (started.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return true;
            if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
        }
        return false;
    }
    // The script looks only for the file's existence, so empty content will do and a second call
    // changes nothing.
    void end_game() { (void)base::write_file(go_on, base::as_bytes("")); }
};

}  // namespace

// A standard PC export keeps its Windows launcher as the entry point (right
// for Windows players); here its Linux launcher is started in its place.
TEST(Session, AWindowsEntryPointStartsTheReleasesLinuxLauncher) {
    SessionWorld w;
    w.containers().options().platform = "windows-x86_64";
    w.containers().options().entry_point = "Game.exe";
    // Leaves its own name in the save folder and exits with 5. The decoy scripts exit with 9, so
    // the exit code alone tells whether the right one was started.
    const std::string launcher =
        "#!/bin/sh\necho \"started $(basename \"$0\")\" > \"$QUORVEL_SAVE_DIR/marker\"\nexit 5\n";
    auto pc_build = [&](std::vector<qt::FixtureFile> extra) {
        std::vector<qt::FixtureFile> files = {
            {"Game.exe", "MZ\x90\x00 not for this platform", true, format::FileCategory::windows_executable},
            {"lib/py3-windows-x86_64/python39.dll", qt::noise(300), true, format::FileCategory::python_library},
            {"lib/py3-linux-x86_64/python", qt::noise(300), true, format::FileCategory::linux_executable},
            {"renpy/__init__.py", "version_tuple = (8, 0, 3, vc_version)\n"},
            {"game/script.rpyc", qt::compressible_text(2000), false, format::FileCategory::rpyc_script},
        };
        files.insert(files.end(), extra.begin(), extra.end());
        return files;
    };
    const fs::path saves = w.root() / "UserData" / "pc" / "saves";

    // The .sh of the same stem, even unflagged: it gets its execute bits.
    auto beside =
        w.publish("pc", "r1", pc_build({{"Game.sh", launcher, false}, {"Another.sh", "#!/bin/sh\nexit 9\n", true}}));
    // Another.sh comes before Game.sh in byte order and is already executable, so an exit code of
    // 5 shows that the matching stem is preferred to the first script found.
    w.record(beside);
    auto report = w.launch("pc", beside);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 5);
    EXPECT_EQ(report->executable_path.filename(), "Game.sh");
    EXPECT_EQ(*base::read_text_file(saves / "marker"), "started Game.sh\n");
    EXPECT_EQ(read_installation_state(w.root(), "pc")->entry_point, "Game.exe") << "the release is left as it is";

    // Else the first .sh at the top of the release, as detection finds it.
    auto other =
        w.publish("pc", "r2", pc_build({{"start.sh", launcher, true}, {"lib/x.sh", "#!/bin/sh\nexit 9\n", true}}));
    // Replaces r1 as the installed release of the same game. The save folder belongs to the game
    // and not to the release, so the marker is written over and has to name start.sh now.
    w.record(other);
    report = w.launch("pc", other);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 5);
    EXPECT_EQ(*base::read_text_file(saves / "marker"), "started start.sh\n");

    // None: a clear refusal before anything is materialised.
    auto windows_only = w.publish("pc", "r3", pc_build({{"lib/x.sh", "#!/bin/sh\nexit 9\n", true}}));
    w.record(windows_only);
    // The two launches above have made this folder, and refused() takes its absence as proof that
    // nothing was laid out.
    fs::remove_all(sessions_dir(w.root()));
    EXPECT_EQ(w.refused("pc", windows_only),
              "Failed to launch Ren'Py executable 'Game.exe': the release has no Linux launcher (.sh) to start this "
              "Windows program");
}

TEST(Session, TheProgramStartedForAnEntryPoint) {
    format::ReleaseManifest m;
    for (const char* path : {"Game.exe", "game.sh", "b.sh", "A.SH", "lib/a.sh", "sub/Tool.exe", "sub/Tool.sh", "x.EXE"})
        m.files.push_back({0, path, "other", false, 0, 0, 0, 0, ""});
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"game.sh", "game.sh"},           // not a Windows program: itself
        {"Game", "Game"},                 //
        {"sub/Tool.exe", "sub/Tool.sh"},  // the .sh beside it
        {"Game.exe", "A.SH"},             // stems differ in case: the first top-level .sh in byte order
        {"x.EXE", "A.SH"},                //
    };
    for (const auto& [entry, program] : cases) EXPECT_EQ(entry_program(m, entry), program) << entry;
    m.files = {{0, "Game.exe", "other", false, 0, 0, 0, 0, ""}, {0, "lib/a.sh", "other", false, 0, 0, 0, 0, ""}};
    // A script in a subfolder serves only a Windows program beside it. lib/a.sh is neither next to
    // Game.exe nor at the top, so there is no program to start.
    EXPECT_EQ(entry_program(m, "Game.exe"), std::nullopt);
}

// Two sessions of one game would write the same saves: the second launch is
// refused at once and leaves the running one alone; other games play meanwhile.
TEST(Session, ASecondLaunchOfARunningGameIsRefused) {
    SessionWorld w;
    const fs::path go_on = w.dir() / "go-on";
    auto first = w.installed("g", "r1", game_waiting_for(go_on));
    auto other = w.installed("h", "r1", "exit 0\n");
    RunningSession running(w, "g", first, go_on);
    ASSERT_TRUE(running.game_started());
    // The running game's folder and its lock file. This also makes sure that the session is under
    // way before the second launch is tried.
    ASSERT_EQ(w.session_entries(), 2u);

    auto refused = w.launch("g", first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Game 'g' is already running");
    auto meanwhile = w.launch("h", other);
    ASSERT_TRUE(meanwhile) << meanwhile.error().message();
    EXPECT_EQ(meanwhile->exit_code, 0);

    // So is a launch while another launcher plays it (it holds the game's lock).
    {
        const int held = ::open(game_session_lock_path(w.root(), "h").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // flock locks belong to the open file and not to the process, so a descriptor opened here
        // conflicts with the library's own just as another program's would. Closing it gives the
        // lock back.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        EXPECT_EQ(w.launch("h", other).error().message(), "Game 'h' is already running");
        ::close(held);
    }

    running.end_game();
    auto report = running.done.get();
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 0);
    EXPECT_TRUE(fs::is_directory(report->save_directory));
    EXPECT_TRUE(report->stdout.starts_with("cwd=" + report->executable_path.parent_path().string()));
    EXPECT_EQ(w.session_entries(), 0u);
    // The go-on file still exists, so this second run of the waiting script ends at once.
    EXPECT_TRUE(w.launch("g", first)) << "playable again once it has ended";
}

// Where an exclusive lock needs a file opened for writing (NFS), a session
// locks the file beside its folder, and running sessions are still spared by
// another session's clean-up. Where there are no locks at all, games still
// play, one session per game still.
TEST(Session, GamesPlayWhateverTheFileSystemsLocks) {
    // The game exits well, the session's folder and lock file go, and the
    // system's locks come back for what follows.
    auto ends_cleanly = [](SessionWorld& w, RunningSession& running) {
        running.end_game();
        auto report = running.done.get();
        // Set back before the first ASSERT, which would leave the lambda early. The session is
        // over by then, so it has run entirely under the lock behaviour being tested.
        g_locks = Locks::system;
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->exit_code, 0);
        EXPECT_EQ(w.session_entries(), 0u);
    };
    {
        SessionWorld w;
        g_locks = Locks::nfs;
        const fs::path go_on = w.dir() / "go-on";
        auto first = w.installed("g", "r1", game_waiting_for(go_on));
        auto other = w.installed("h", "r1", "exit 0\n");
        RunningSession running(w, "g", first, go_on);
        ASSERT_TRUE(running.game_started());
        auto meanwhile = w.launch("h", other);
        ASSERT_TRUE(meanwhile) << meanwhile.error().message();
        // The second session has ended and taken its own two entries with it. What remains belongs
        // to the first, whose game is still waiting.
        EXPECT_EQ(w.session_entries(), 2u) << "the running session's folder and lock file are spared";
        ends_cleanly(w, running);
    }
    {
        SessionWorld w;
        g_locks = Locks::none;
        const fs::path go_on = w.dir() / "go-on";
        auto release = w.installed("g", "r1", game_waiting_for(go_on));
        RunningSession running(w, "g", release, go_on);
        ASSERT_TRUE(running.game_started());
        // flock fails for every caller here, so the refusal cannot rest on a file lock. Both
        // launches come from this one process.
        EXPECT_EQ(w.launch("g", release).error().message(), "Game 'g' is already running");
        ends_cleanly(w, running);
    }
}

// A game that leaves a helper holding its output pipes: the session ends with
// the game, and its log holds all the game's output.
TEST(Session, EndsWithTheGameNotWithAHelperThatHoldsItsOutput) {
    SessionWorld w;
    const fs::path helper = w.dir() / "helper.pid";
    // The background sleep inherits the script's output pipes and keeps them open for ten minutes
    // after the script has exited, so reading until the end of the pipe would take that long.
    auto release = w.installed(
        "g", "r1", fmt::format("echo before\nsleep 600 & echo $! > '{}'\necho after\nexit 2\n", helper.string()));
    // Run on another thread so that the wait can be limited: 30 seconds is ample for the script
    // and far below the helper's 600.
    auto session = std::async(std::launch::async, [&] { return w.launch("g", release); });
    const bool ended = session.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Has to come before the ASSERT. If the session were waiting for the helper, leaving the test
    // would block in the future's destructor until the sleep ended. It also keeps the helper from
    // outliving the test.
    if (auto pid = base::read_text_file(helper)) ::kill(std::stoi(*pid), SIGKILL);
    ASSERT_TRUE(ended) << "the session waited for the helper";
    auto report = session.get();
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 2);
    EXPECT_TRUE(report->stdout.ends_with("before\nafter\n")) << report->stdout;
    EXPECT_NE(base::read_text_file(report->log_file_path)->find("before\nafter\n\n--- STDERR ---"), std::string::npos);
}

// The game holds its claim and its session folder's lock (descriptors 3 and
// 4), so both stay held for as long as it runs, whatever becomes of the
// launcher; it holds nothing else of the launcher's.
TEST(Session, TheGameHoldsItsClaimAndItsFolderAndNothingElse) {
    SessionWorld w;
    // readlink is a child of the script and inherits its descriptors, so its own /proc/self/fd
    // shows what the game was given. For a number that is not open it fails, and the script prints
    // "no" with the number.
    auto release =
        w.installed("g", "r1", "for n in 3 4 5 6 7 8 9; do readlink \"/proc/self/fd/$n\" || echo \"no $n\"; done\n");
    auto report = w.launch("g", release);
    ASSERT_TRUE(report) << report.error().message();
    fs::path folder_lock = report->executable_path.parent_path();
    // += appends to the text of the path without a separator, so the lock file is named after the
    // session folder and lies beside it, not inside.
    folder_lock += ".lock";
    EXPECT_TRUE(report->stdout.ends_with(game_session_lock_path(w.root(), "g").string() + "\n" + folder_lock.string() +
                                         "\nno 5\nno 6\nno 7\nno 8\nno 9\n"))
        << report->stdout;
}

// A runtime root given as a relative path (a data root found from a relative
// home folder): the game still starts from its session folder, and the
// report's paths are absolute.
TEST(Session, ARelativeRuntimeRootPlaysAndReportsAbsolutePaths) {
    SessionWorld w;
    auto release = w.installed("g", "r1", "exit 0\n");
    // Relative to the working directory of this test program, whereas the game runs in its session
    // folder. A relative path handed on to the game unchanged would point somewhere else there.
    const fs::path relative = fs::relative(w.root(), fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    auto report =
        launch_session(relative, "g", w.store(), release.data_key ? &*release.data_key : nullptr, {}, nullptr);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->exit_code, 0);
    for (const auto* path : {&report->executable_path, &report->save_directory, &report->log_file_path})
        EXPECT_TRUE(path->is_absolute()) << *path;
    // Compares the folders themselves and not their spelling, since an absolute path made from a
    // relative one may still contain "..".
    EXPECT_TRUE(fs::equivalent(report->save_directory, w.root() / "UserData" / "g" / "saves"));
    EXPECT_TRUE(fs::exists(report->log_file_path));
}
