#include "utils/TimeStamp.h"

#include <gtest/gtest.h>

namespace norvane::utils {
namespace {

int64_t gFakeNow = 0;
int64_t fakeClock() {
    return gFakeNow;
}

TEST(TimeStampTest, ElapsedFollowsNowAndReset) {
    gFakeNow = 1'000'000;
    TimeStamp t(&fakeClock);
    EXPECT_EQ(t.value, 0);
    EXPECT_EQ(t.elapsed(), -1);
    t.now();
    EXPECT_EQ(t.value, 1'000'000);
    EXPECT_EQ(t.elapsed(), 0);
    gFakeNow += 250;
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
