/*
 * Checks that raise_descriptor_limit lifts the soft limit on open files to the hard one, and that
 * a second call with nothing left to raise succeeds too.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "few_descriptors.hpp"
#include "quorvel/base/descriptor_limit.hpp"

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    struct rlimit start {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
    // The child runs under a limit of 64, so a hard limit no higher leaves nothing to raise.
    if (start.rlim_max <= 64) GTEST_SKIP() << "the hard limit is " << start.rlim_max;
    // In a child, whose limit the rest of the tests do not share.
    auto raised = quorvel::testing::run_with_descriptor_limit(64, [] {
        struct rlimit now {};
        if (!quorvel::base::raise_descriptor_limit() || ::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
        return now.rlim_cur == now.rlim_max && quorvel::base::raise_descriptor_limit();
    });
    EXPECT_EQ(raised, std::optional<bool>(true));
}
