/*
 * Checks TimeStamp with a manual clock, where elapsed time is exact, and with the default clock,
 * where only lower bounds can be checked.
 */
#include "utils/TimeStamp.h"

#include <gtest/gtest.h>

namespace norvane::utils {
namespace {

TEST(TimeStampTest, ElapsedFollowsNowAndReset) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(1'000'000);
    TimeStamp t(clock);
    EXPECT_EQ(t.value, 0);
    // An unset stamp gives -1, which keeps it apart from one just taken, which gives 0.
    EXPECT_EQ(t.elapsed(), -1);
    t.now();
    EXPECT_EQ(t.value, 1'000'000);
    EXPECT_EQ(t.elapsed(), 0);
    clock->advance(250);
    EXPECT_EQ(t.elapsed(), 250);
    t.reset();
    EXPECT_EQ(t.elapsed(), -1);
}

TEST(TimeStampTest, DefaultClockIsWallClock) {
    TimeStamp t;
    t.now();
    EXPECT_GT(t.value, 1'400'000'000'000);  // after 2014
    EXPECT_GE(t.elapsed(), 0);
}

}  // namespace
}  // namespace norvane::utils
