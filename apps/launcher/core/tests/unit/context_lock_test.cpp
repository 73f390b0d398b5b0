/*
 * Checks the lock around the platform context: it hands out a guard to one holder at a time, and
 * refuses further holders once an exception has left a scope that held the guard. An exception
 * thrown with no guard alive must leave it usable.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "quorvel/launcher/context.hpp"

using namespace quorvel;
using namespace quorvel::launcher;

namespace {

ManagedPlatformContext sample_context() {
    auto key = base::Ed25519SigningKey::generate();
    // Taken before the aggregate below moves the key away.
    auto public_key = key.public_key();
    return {"/d", "/d/QuorvelRuntime", "kek-local-v1", std::move(key), public_key, base::Key32{}};
}

TEST(ContextLock, GivesTheContextUntilAHolderFails) {
    ContextLock lock(sample_context());
    {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        EXPECT_EQ((*guard)->runtime_root, "/d/QuorvelRuntime");
    }
    // A holder that fails inside, even when its failure is caught outside.
    EXPECT_THROW(
        {
            auto guard = lock.lock();
            throw std::runtime_error("inside");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    // Asked twice, since poisoning lasts: a refused attempt does not clear it.
    for (int i = 0; i < 2; ++i) {
        auto refused = lock.lock();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
    }
}

TEST(ContextLock, FailureOutsideTheHeldScopeDoesNotPoison) {
    ContextLock lock(sample_context());
    try {
        { auto guard = lock.lock(); }
        // The inner braces have already destroyed the guard, so this exception unwinds no holder.
        throw std::runtime_error("after release");
    } catch (const std::runtime_error&) {
    }
    // Taken while another failure is already being handled, and released normally.
    try {
        // The lock must tell an exception that passes through the guard's scope from one that was
        // caught before the guard was made.
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
    }
    EXPECT_FALSE(lock.poisoned());
    EXPECT_TRUE(lock.lock());
}

TEST(ContextLock, HoldersTakeTurns) {
    ContextLock lock(sample_context());
    int counter = 0;  // touched only under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                auto guard = lock.lock();
                // A plain int: 4 threads times 1000 rounds give 4000 only if no two increments
                // overlap.
                ++counter;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 4000);
}

}  // namespace
