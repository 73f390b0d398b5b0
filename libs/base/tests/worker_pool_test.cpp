#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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
