#pragma once
// Runs the window with the fixture page and a fake command dispatcher under
// a display, and collects what the page reports.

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
};

// Runs one window until the page closes it (or 30 s pass). XDG_DATA_HOME
// must already point at a folder of the test.
WindowRun run_fixture_window(const HarnessOptions& options);

}  // namespace quorvel::shell::testing
