/*
 * Checks that a pool of two threads runs spawned tasks away from the caller and sends each task's
 * response, or a text made from its exception, to the reply it was given. PendingCall stands for
 * the waiting page: reply() goes into spawn() and wait() blocks until the answer is there.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "launcher_harness.hpp"
#include "quorvel/launcher/blocking_jobs.hpp"

using namespace quorvel::launcher;
using quorvel::launcher::testing::error_of;
using quorvel::launcher::testing::json_of;
using quorvel::launcher::testing::PendingCall;

namespace {

TEST(BlockingJobs, TaskAnswersWithItsResponseFromAPoolThread) {
    BlockingJobs jobs(2);
    PendingCall call;
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    // ran_on is written before the task returns its response, so it may be read once wait() has
    // given the answer.
    jobs.spawn(call.reply(), [&] {
        ran_on = std::this_thread::get_id();
        return IpcResponse::json("[1]");
    });
    EXPECT_EQ(json_of(call.wait()), "[1]");
    EXPECT_NE(ran_on, caller);
}

TEST(BlockingJobs, FailuresInsideATaskNameItsNumberAndLeaveThePoolWorking) {
    BlockingJobs jobs(2);
    PendingCall failing, silent, later;
    const auto first = jobs.spawn(failing.reply(), []() -> IpcResponse { throw std::runtime_error("disk on fire"); });
    // An exception that is no std::exception has no message to quote, so the text ends after the
    // number.
    const auto second = jobs.spawn(silent.reply(), []() -> IpcResponse { throw 7; });
    // Task numbers are consecutive within one pool, and spawn() returns the number that the
    // failure text later names.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(error_of(failing.wait()), fmt::format("task {} failed internally with message \"disk on fire\"", first));
    EXPECT_EQ(error_of(silent.wait()), fmt::format("task {} failed internally", second));

    jobs.spawn(later.reply(), [] { return IpcResponse::json("null"); });
    EXPECT_EQ(json_of(later.wait()), "null");
}

TEST(BlockingJobs, TasksRunSideBySide) {
    // Two threads are the least that work here: with one, the second task would queue behind the
    // gate, which opens only after that task has answered.
    BlockingJobs jobs(2);
    std::promise<void> released;
    auto gate = released.get_future().share();
    PendingCall blocked, free;
    jobs.spawn(blocked.reply(), [gate] {
        gate.wait();
        return IpcResponse::json("1");
    });
    jobs.spawn(free.reply(), [] { return IpcResponse::json("2"); });
    EXPECT_EQ(json_of(free.wait()), "2");  // not held up by the first
    released.set_value();
    EXPECT_EQ(json_of(blocked.wait()), "1");
}

TEST(BlockingJobs, FailureTexts) {
    EXPECT_EQ(failed_task_text(3, "boom"), "task 3 failed internally with message \"boom\"");
    EXPECT_EQ(failed_task_text(3, std::nullopt), "task 3 failed internally");
    EXPECT_EQ(cancelled_task_text(9), "task 9 was cancelled");
}

}  // namespace
