#pragma once
// Runs the window with the fixture page and a fake command dispatcher under
// a display, and collects what the page reports.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/shell/application.hpp"

namespace quorvel::shell::testing {

struct WindowRun {
    nlohmann::json report;              // what the page sent with "test_report"
    std::vector<std::string> commands;  // every command the dispatcher was given
    bool timed_out = false;
};

struct HarnessOptions {
    // The page's scenario (app.js).
    std::string scenario;
    // Called on the main loop every 50 ms while the window is open.
    std::function<void()> on_tick;
    // Whether a close of the window must wait (run_application's keep_running).
    KeepRunning keep_running;
    // Answers the page's "test_call" command with the JSON it returns, so that
    // the page and the test can take turns (null without it).
    std::function<nlohmann::json(const nlohmann::json& args)> on_test_call;
};

// Runs one window until the page closes it (or 30 s pass). XDG_DATA_HOME
// must already point at a folder of the test.
WindowRun run_fixture_window(const HarnessOptions& options);

// Xvfb has no window manager: tests/tools/stub_window_manager stands in for
// one while this lives (see there for what it does).
class StubWindowManager {
public:
    StubWindowManager();  // returns once it is ready
    ~StubWindowManager();
    StubWindowManager(const StubWindowManager&) = delete;
    StubWindowManager& operator=(const StubWindowManager&) = delete;

    bool ready() const { return pid_ > 0; }
    // Stops it and answers the lines it reported after "ready".
    std::vector<std::string> stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A stand-in for the user's browser, as GIO finds it: a desktop entry in
// `home` (made XDG_DATA_HOME), the user's default handler of `schemes`, whose
// program records the arguments of every start. The system's applications are
// hidden (no installed browser is started), the user's configuration goes to
// folders inside `home`. GLib reads these folders once per process, so a
// FakeBrowser is usable only when nothing in the process asked before it (as
// in a test that ctest runs in a process of its own).
class FakeBrowser {
public:
    FakeBrowser(const std::filesystem::path& home, const std::vector<std::string>& schemes);

    bool usable() const { return usable_; }
    // The arguments of each start so far, in the order they ended; waits up
    // to 15 s (a loaded machine starts programs slowly) for at least `count`
    // of them.
    std::vector<std::vector<std::string>> starts(std::size_t count = 0) const;

private:
    std::filesystem::path records_;
    bool usable_ = false;
};

}  // namespace quorvel::shell::testing
