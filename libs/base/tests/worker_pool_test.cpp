#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <vector>

#include "quorvel/base/worker_pool.hpp"

using namespace quorvel::base;

TEST(OrderedWindow, ResultsComeBackInSubmissionOrderWithinTheBound) {
    WorkerPool pool(4);
    OrderedWindow<int> window(pool, 3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> seen;
    for (int i = 0; i < 50; ++i) {
        if (window.full()) seen.push_back(window.take());
        EXPECT_LE(window.in_flight(), 3u);
        window.submit([i, &running, &most] {
            int now = ++running;
            int prev = most.load();
            while (now > prev && !most.compare_exchange_weak(prev, now)) {
            }
            // Later jobs finish first often, which the window must reorder.
            std::this_thread::sleep_for(std::chrono::microseconds((50 - i) % 7 * 100));
            --running;
            return i;
        });
    }
    while (!window.empty()) seen.push_back(window.take());
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_LE(most.load(), 3);
}

TEST(OrderedWindow, AbandonedJobsFinishBeforeTheWindowIsGone) {
    WorkerPool pool(2);
    std::atomic<int> done{0};
    {
        OrderedWindow<int> window(pool, 8);
        for (int i = 0; i < 8; ++i)
            window.submit([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return ++done;
            });
        window.take();  // the caller stops early, as after an error
    }
    EXPECT_EQ(done.load(), 8);
}

TEST(OrderedWindow, BytesInFlightStayWithinTheBudgetWhateverTheWorkers) {
    // 64 workers and jobs of up to 40 units: the window lets in what fits in
    // 100 units, however many workers wait, and one oversized job alone.
    WorkerPool pool(64);
    OrderedWindow<int> window(pool, 66, 100);
    std::uint64_t most = 0;
    std::vector<int> seen;
    const std::uint64_t costs[] = {40, 40, 10, 40, 5, 5, 100, 30, 250, 1, 60, 60};
    for (std::size_t i = 0; i < std::size(costs); ++i) {
        while (!window.fits(costs[i])) seen.push_back(window.take());
        window.submit([i] { return static_cast<int>(i); }, costs[i]);
        most = std::max(most, window.bytes_in_flight());
        if (costs[i] > 100) {
            EXPECT_EQ(window.in_flight(), 1u) << "an oversized job runs alone";
        }
        EXPECT_TRUE(window.bytes_in_flight() <= 100 || window.in_flight() == 1);
    }
    while (!window.empty()) seen.push_back(window.take());
    EXPECT_EQ(most, 250u);
    EXPECT_EQ(window.bytes_in_flight(), 0u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
}

TEST(WorkerPool, TheDefaultCountIsTheCpusTheProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t pinned = default_worker_count();
    WorkerPool pool;
    const std::size_t started = pool.size();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(default_worker_count(), static_cast<std::size_t>(CPU_COUNT(&before)));
    // Job buffers: one a worker besides those the serial stages hold, within
    // the pipelines' bytes whatever the number of workers.
    EXPECT_EQ(pipeline_jobs(8, 8 << 20, 5), 13u);
    EXPECT_EQ(pipeline_jobs(1, 8 << 20, 5), 7u);
    EXPECT_EQ(pipeline_jobs(64, 8 << 20, 5), 5 + kPipelineBytesInFlight / (8 << 20));
    EXPECT_EQ(pipeline_jobs(64, 64 << 20, 3), 5u);
}

TEST(WorkerPool, RunTogetherRunsEveryTaskBeforeReturning) {
    WorkerPool pool(2);
    std::atomic<int> done{0};
    run_together(
        pool, [&] { done += 1; }, [&] { done += 10; }, [&] { done += 100; });
    EXPECT_EQ(done.load(), 111);
}

TEST(WorkerPool, ParallelForCallsEachIndexOnceFromAnyThread) {
    // From outside the pool, and from inside its only thread while that
    // thread is the one busy: the caller does the work itself then.
    WorkerPool pool(1);
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        parallel_for(pool, count, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    }
    std::vector<std::atomic<int>> calls(500);
    std::latch done(1);
    pool.post([&] {
        parallel_for(pool, calls.size(), [&](std::size_t i) { ++calls[i]; });
        done.count_down();
    });
    done.wait();
    for (auto& c : calls) EXPECT_EQ(c.load(), 1);
}
