/*
 * Checks how a command name is matched, how a taken call is answered, and how commands behave
 * around the context lock. dispatch_command returns whether it took the name; the outcome itself
 * arrives through the PendingCall's reply, possibly later from another thread. The lock tests
 * either poison the context first or hold it while a command runs, and use the absence of the
 * staging folder to show that nothing was written.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "build_tree.hpp"
#include "launcher_harness.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;
using namespace std::string_literals;

namespace {

// 64 hex digits, the shape the chunk commands accept, so calls with it get past the hash check and
// reach the lock.
const std::string kHash(64, 'c');

// The guard lives inside the try block, so the exception unwinds through it and its destruction
// during unwinding marks the context poisoned. The catch keeps the exception from ending the test.
void poison(LauncherState& state) {
    try {
        auto guard = state.context().lock();
        throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

TEST(Dispatcher, OnlyTheExactNameSelectsACommand) {
    LauncherHarness harness;
    // The name with \0 needs the s suffix: converted from a plain literal it would stop at the NUL
    // and equal the real command name.
    for (const std::string& name :
         std::vector<std::string>{"quorvel_inspect_QVL", "quorvel_inspect_qvl ", " quorvel_inspect_qvl", "inspect_qvl",
                                  "quorvel_inspect", "quorvel_inspect_qvl\0"s, "", "QUORVEL_PICK_FOLDER"}) {
        PendingCall call;
        // A name that is not taken leaves the reply unused, so waiting on this call would block.
        EXPECT_FALSE(dispatch_command(harness.state(), json_request(name), call.reply())) << name;
        EXPECT_FALSE(call.answered()) << name;
    }
}

TEST(Dispatcher, EveryCommandOfTheTableIsTakenAndAnswered) {
    LauncherHarness harness;
    const std::string names[] = {
        "quorvel_runtime_overview",  "quorvel_list_game_saves",
        "quorvel_inspect_qvl",       "quorvel_install_qvl",
        "quorvel_rollback_game",     "quorvel_validate_dir",
        "quorvel_open_external_url", "quorvel_pick_folder",
        "quorvel_compile_renpy_dir", "quorvel_write_downloaded_chunk",
        "quorvel_read_staged_chunk", "quorvel_install_or_update_from_manifest",
        "quorvel_launch_game",
    };
    for (const auto& name : names) {
        PendingCall call;
        // No arguments are sent. Being taken says nothing about success: a command that needs
        // arguments still returns true here and reports what is missing through its reply.
        EXPECT_TRUE(dispatch_command(harness.state(), json_request(name), call.reply())) << name;
        IpcResponse answer = call.wait();
        if (answer.kind == IpcResponse::Kind::error) {
            // The chunk-writing command takes its hash from a header instead of JSON arguments,
            // hence the second permitted text. Commands without required arguments may answer
            // without an error.
            EXPECT_TRUE(answer.error.starts_with("invalid args `") || answer.error == "missing x-chunk-hash header")
                << name << ": " << answer.error;
        }
    }
}

TEST(Dispatcher, LongCommandIsTakenAtOnceAndItsTaskReadsTheArguments) {
    LauncherHarness harness;
    PendingCall call;
    EXPECT_TRUE(
        dispatch_command(harness.state(), json_request("quorvel_read_staged_chunk", R"({"other":1})"), call.reply()));
    EXPECT_EQ(error_of(call.wait()),
              "invalid args `storedHashHex` for command `quorvel_read_staged_chunk`: command quorvel_read_staged_chunk "
              "missing required key storedHashHex");
}

TEST(Dispatcher, PoisonedLockRefusesEveryTakerAfterItsOwnChecks) {
    LauncherHarness harness;
    poison(harness.state());
    const std::string poisoned = "poisoned lock: another task failed inside";

    // The file does not exist, yet the answer is the lock's text and not an I/O error: the lock is
    // taken before the file is opened.
    EXPECT_EQ(error_of(harness.call("quorvel_inspect_qvl", R"({"qvlPath":"/nonexistent.qvl"})")), poisoned);
    // Arguments are read before the lock is taken.
    EXPECT_EQ(error_of(harness.call("quorvel_list_game_saves", "{}")),
              "invalid args `gameId` for command `quorvel_list_game_saves`: command quorvel_list_game_saves missing "
              "required key gameId");
    EXPECT_EQ(error_of(harness.call("quorvel_runtime_overview")), poisoned);
    EXPECT_EQ(error_of(harness.call("quorvel_rollback_game", R"({"gameId":"g"})")), poisoned);
    EXPECT_EQ(error_of(harness.call("quorvel_launch_game", R"({"gameId":"g"})")), poisoned);
    // "{}" is a valid string argument but no valid manifest, so this also shows that the lock
    // comes before the manifest is parsed.
    EXPECT_EQ(error_of(harness.call("quorvel_install_or_update_from_manifest", R"({"manifestJson":"{}"})")), poisoned);
    EXPECT_EQ(error_of(harness.call("quorvel_inspect_qvl", "{}")),
              "invalid args `qvlPath` for command `quorvel_inspect_qvl`: command quorvel_inspect_qvl missing "
              "required key qvlPath");
    // The chunk commands' own checks come first.
    EXPECT_EQ(error_of(harness.call(bytes_request("quorvel_write_downloaded_chunk", {1}, {{"x-chunk-hash", "zz"}}))),
              "invalid chunk hash");
    EXPECT_EQ(error_of(harness.call(bytes_request("quorvel_write_downloaded_chunk", {1}, {{"x-chunk-hash", kHash}}))),
              poisoned);
    EXPECT_EQ(error_of(harness.call("quorvel_read_staged_chunk", R"({"storedHashHex":"zz"})")),
              "invalid 64-char hex chunk hash");
    // A well-formed hash passes the check that refused "zz", and only then does the poisoned lock
    // answer.
    EXPECT_EQ(error_of(harness.call("quorvel_read_staged_chunk", fmt::format(R"({{"storedHashHex":"{}"}})", kHash))),
              poisoned);
    EXPECT_FALSE(fs::exists(harness.data_root() / "r2-staging"));

    // Commands without the context keep working.
    EXPECT_EQ(json_of(harness.call("quorvel_open_external_url", R"({"url":"https://example.org"})")), "null");
    EXPECT_EQ(json_of(harness.call("quorvel_pick_folder")), "null");
    EXPECT_EQ(error_of(harness.call("quorvel_validate_dir", R"({"inputDir":"/nonexistent"})")),
              "Input build directory does not exist or is not a directory: '/nonexistent'");
}

TEST(Dispatcher, LongCommandWaitsForTheHolderOfTheLock) {
    LauncherHarness harness;
    // Declared outside the block so that it outlives the guard. Waiting on it inside the block
    // would deadlock, because the command needs the lock held there.
    std::unique_ptr<PendingCall> call;
    {
        auto guard = harness.state().context().lock();  // as a short command on the main thread
        ASSERT_TRUE(guard);
        call = harness.start(bytes_request("quorvel_write_downloaded_chunk", {7}, {{"x-chunk-hash", kHash}}));
        // Gives the task time to reach the lock. A slow machine cannot make the next two checks
        // fail wrongly, since the command cannot get past the lock while the guard lives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(call->answered());
        EXPECT_FALSE(fs::exists(harness.data_root() / "r2-staging"));
    }
    EXPECT_EQ(json_of(call->wait()), "null");
}

}  // namespace
