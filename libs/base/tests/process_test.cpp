#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "quorvel/base/io.hpp"
#include "quorvel/base/process.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

namespace {

ProcessCommand shell(std::string script, std::vector<std::string> extra = {}) {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", std::move(script), "sh"};
    command.arguments.insert(command.arguments.end(), extra.begin(), extra.end());
    return command;
}

std::string text(const Bytes& bytes) { return std::string(as_text(bytes)); }

}  // namespace

TEST(Process, PassesArgumentsFolderAndEnvironmentAndCapturesBothOutputs) {
    quorvel::testing::TempDir dir;
    ::setenv("QUORVEL_PROCESS_TEST_OLD", "old", 1);
    auto command =
        shell(R"sh(printf '%s|' "$@" "$(pwd)" "$QUORVEL_X" "$QUORVEL_PROCESS_TEST_OLD"; printf 'err' >&2; exit 7)sh",
              {"two words", "$HOME; echo injected", "*"});
    command.working_directory = dir.path();
    command.environment = {{"QUORVEL_X", "x=1"}, {"QUORVEL_PROCESS_TEST_OLD", "new"}};
    bool started = false;
    auto result = run_process(command, [&] { started = true; });
    ::unsetenv("QUORVEL_PROCESS_TEST_OLD");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(started);
    EXPECT_EQ(result->exit_code, 7);
    EXPECT_EQ(text(result->standard_output),
              "two words|$HOME; echo injected|*|" + fs::canonical(dir.path()).string() + "|x=1|new|");
    EXPECT_EQ(text(result->standard_error), "err");
}

TEST(Process, ReadsBothPipesAtOnceSoALargeOutputNeverBlocks) {
    // 1 MiB on standard error before anything on standard output: a reader
    // that drained one pipe after the other would wait forever.
    auto result = run_process(shell("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 0"));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->standard_output.size(), 1048576u);
    EXPECT_EQ(result->standard_error.size(), 1048576u);
}

TEST(Process, ReportsAProcessEndedBySignalAs128PlusItsNumber) {
    const std::pair<const char*, int> cases[] = {{"SEGV", 128 + 11}, {"TERM", 128 + 15}, {"KILL", 128 + 9}};
    for (auto [signal, code] : cases) {
        auto result = run_process(shell(std::string("echo before; kill -") + signal + " $$; echo after"));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->exit_code, code) << signal;
        EXPECT_EQ(text(result->standard_output), "before\n");
    }
}

TEST(Process, StandardInputIsEmpty) {
    ProcessCommand command;
    command.program = "/bin/cat";
    auto result = run_process(command);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(result->standard_output.empty());
}

TEST(Process, AProgramThatCannotStartFailsWithTheSystemTextAndIsNotReportedStarted) {
    quorvel::testing::TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "plain.txt", as_bytes("#!/bin/sh\nexit 0\n")));
    fs::create_directories(dir.path() / "folder");

    struct Case {
        fs::path program;
        fs::path folder;
        const char* text;
    } cases[] = {
        {dir.path() / "missing", {}, "No such file or directory (os error 2)"},
        {dir.path() / "plain.txt", {}, "Permission denied (os error 13)"},
        {dir.path() / "folder", {}, "Permission denied (os error 13)"},
        {"/bin/sh", dir.path() / "no-such-folder", "No such file or directory (os error 2)"},
        // Only the program path counts: a bare name is not looked up in PATH.
        {"sh", {}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        ProcessCommand command;
        command.program = c.program;
        command.working_directory = c.folder;
        bool started = false;
        auto result = run_process(command, [&] { started = true; });
        ASSERT_FALSE(result) << c.program;
        EXPECT_EQ(result.error().message(), c.text) << c.program;
        EXPECT_FALSE(started);
    }
}

// A game may start a helper that outlives it and keeps its output pipes open:
// the run ends when the child itself has exited, with everything the child
// wrote, and does not wait for the helper.
TEST(Process, EndsWithTheChildNotWithHelpersThatHoldItsPipes) {
    quorvel::testing::TempDir dir;
    const fs::path helper_pid = dir.path() / "helper.pid";
    // 300 KiB first, more than a pipe holds, so that reading goes on while the
    // child runs; then the helper, which sleeps with both pipes open.
    auto command =
        shell("head -c 307200 /dev/zero; echo ' err' >&2; sleep 600 & echo $! > \"$1\"; echo ' last words'; exit 4",
              {helper_pid.string()});
    auto running = std::async(std::launch::async, [&] { return run_process(command); });
    const bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The helper goes either way, so that a run still waiting can end too.
    if (auto pid = read_text_file(helper_pid)) ::kill(std::stoi(*pid), SIGKILL);
    ASSERT_TRUE(ended) << "still waiting for the helper";
    auto result = running.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit_code, 4);
    ASSERT_EQ(result->standard_output.size(), 307200u + 12);
    EXPECT_EQ(text(result->standard_output).substr(307200), " last words\n");
    EXPECT_EQ(text(result->standard_error), " err\n");
}

// The child gets exactly the descriptors it is given, as 3, 4, ... (a lock it
// is to hold while it lives); none of the caller's others reach it or what it
// starts, whether they are close-on-exec or not.
TEST(Process, TheChildHoldsOnlyTheDescriptorsItIsGiven) {
    quorvel::testing::TempDir dir;
    const fs::path first = fs::canonical(dir.path()) / "first.lock";
    const fs::path second = fs::canonical(dir.path()) / "second.lock";
    ASSERT_TRUE(write_file(first, as_bytes("")));
    ASSERT_TRUE(write_file(second, as_bytes("")));
    const int given_first = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    const int given_second = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
    const int not_given = ::open(first.c_str(), O_RDONLY);
    ASSERT_GE(not_given, 0);
    // Given in the other order, so that each must move to its place.
    auto command = shell(R"sh(for n in 3 4 "$1"; do readlink "/proc/self/fd/$n" || echo "no $n"; done)sh",
                         {std::to_string(not_given)});
    command.inherited_descriptors = {given_second, given_first};
    auto result = run_process(command);
    for (int fd : {given_first, given_second, not_given}) ::close(fd);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(text(result->standard_output),
              second.string() + "\n" + first.string() + "\n" + "no " + std::to_string(not_given) + "\n");

    // A descriptor that is not open is no program start.
    command.inherited_descriptors = {1'000'000};
    auto refused = run_process(command);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Bad file descriptor (os error 9)");
}

// A relative program path names the caller's program, also for a child that
// starts in another folder.
TEST(Process, ARelativeProgramIsFoundFromTheCallersFolder) {
    quorvel::testing::TempDir dir;
    const fs::path program = dir.path() / "program.sh";
    ASSERT_TRUE(write_file(program, as_bytes("#!/bin/sh\npwd -P\n")));
    fs::permissions(program, fs::perms::owner_all);
    // Deeper than the caller's folder, so that the path's ".." steps, taken
    // from there, cannot climb to the root and down to the program again.
    fs::path elsewhere = dir.path();
    for ([[maybe_unused]] const auto& part : fs::current_path()) elsewhere /= "d";
    fs::create_directories(elsewhere);
    ProcessCommand command;
    command.program = fs::relative(program, fs::current_path());
    ASSERT_TRUE(command.program.is_relative());
    command.working_directory = elsewhere;
    auto result = run_process(command);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(text(result->standard_output), fs::canonical(elsewhere).string() + "\n");
}
