#pragma once
// The fixture of the window tests: the web view's data in a folder of the
// test, and a run of the fixture page that must end with a report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.hpp"
#include "window_harness.hpp"

namespace quorvel::shell::testing {

inline constexpr const char* kFakeBrowserAlone =
    "GLib had read the XDG folders before: run this test in a process of its own (as ctest does)";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        setenv("XDG_CACHE_HOME", (data_.path() / "cache").c_str(), 1);
        std::filesystem::create_directories(data_.path() / "cache");
    }

    WindowRun run(HarnessOptions options) {
        WindowRun result = run_fixture_window(options);
        EXPECT_FALSE(result.timed_out) << result.report.dump(2);
        EXPECT_FALSE(result.report.contains("scriptError")) << result.report.dump(2);
        EXPECT_FALSE(result.report.contains("run_failed")) << result.report.dump(2);
        return result;
    }
    WindowRun run(std::string scenario, std::function<void()> on_tick = {}) {
        HarnessOptions options;
        options.scenario = std::move(scenario);
        options.on_tick = std::move(on_tick);
        return run(std::move(options));
    }

    quorvel::testing::TempDir data_;
};

}  // namespace quorvel::shell::testing
