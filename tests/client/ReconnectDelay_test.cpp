/*
 * Checks how a reconnect delay grows, is held at its cap, starts over and can be interrupted.
 * Scripted random values make each step of the arithmetic exact, and a seeded generator then
 * checks the same rule as bounds over sixty steps. The growth tests only call increment(), reset()
 * and getWaitTime(), so just the last test really waits.
 */
#include "client/ReconnectDelay.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norvane::client {
namespace {

ReconnectDelay::RandomSource scripted(std::vector<int64_t> values) {
    auto v = std::make_shared<std::vector<int64_t>>(std::move(values));
    auto i = std::make_shared<size_t>(0);
    // The values and the index sit behind shared pointers, so copies of this callable continue one
    // common sequence. After the last value it begins again at the first.
    return [v, i] { return (*v)[(*i)++ % v->size()]; };
}

TEST(ReconnectDelayTest, StartsAt500MovesByTheRemainderThenDoubles) {
    // q = t / 4; t += r % q (sign of r); doubled while below the cap.
    ReconnectDelay d(scripted({0, 124, -124, 7 * 562 + 5}), 500, 300000);
    EXPECT_EQ(d.getWaitTime(), 500);
    d.increment();
    EXPECT_EQ(d.getWaitTime(), 1000);  // q 125, move 0
    d.increment();
    EXPECT_EQ(d.getWaitTime(), 2248);  // q 250, move +124
    d.increment();
    EXPECT_EQ(d.getWaitTime(), 4248);  // q 562, move -124
    d.increment();
    EXPECT_EQ(d.getWaitTime(), 2 * (4248 + (7 * 562 + 5) % 1062));
    d.reset();
    EXPECT_EQ(d.getWaitTime(), 500);
}

TEST(ReconnectDelayTest, CapIsTestedAfterTheMoveAndBeforeDoubling) {
    struct Case {
        int64_t r;
        int64_t expected;
    };
    // From the cap 300000 (q = 75000).
    const Case cases[] = {
        {0, 300000},                         // stays at the cap
        {1, 300000},                         // above the cap: back to it
        {74999, 300000},  {-60000, 480000},  // below the cap after the move: doubled
        {-74999, 450002}, {-1, 599998},      // 2 ms less than twice the cap
        {-75001, 599998},                    // remainder -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        // With r = -60000 the wait moves from 300000 to 240000, is below the cap and doubles to
        // 480000, so a doubled wait may exceed the cap.
        ReconnectDelay d(scripted({c.r}), 300000, 300000);
        d.increment();
        EXPECT_EQ(d.getWaitTime(), c.expected);
    }
}

TEST(ReconnectDelayTest, SeededSequenceFollowsTheRuleAndRepeats) {
    ReconnectDelay a(42u, 500, 300000);
    ReconnectDelay b(42u, 500, 300000);
    bool reachedCap = false;
    for (int i = 0; i < 60; ++i) {
        int64_t before = a.getWaitTime();
        int64_t q = std::max<int64_t>(before / 4, 1);
        a.increment();
        b.increment();
        int64_t after = a.getWaitTime();
        EXPECT_EQ(after, b.getWaitTime());
        if (after == 300000) {
            reachedCap = true;
            // The move is at most q - 1, so the cap can be reached by moving only when before + q
            // is greater than it.
            EXPECT_GT(before + q, 300000) << "capped although the move could not reach the cap";
        } else {
            ASSERT_EQ(after % 2, 0);
            // Doubling is the last step, so half the new wait is the old one after its random
            // move.
            int64_t moved = after / 2;
            EXPECT_GT(moved, before - q);
            EXPECT_LT(moved, before + q);
            EXPECT_LT(moved, 300000);
        }
    }
    EXPECT_TRUE(reachedCap);
}

TEST(ReconnectDelayTest, InterruptEndsAWaitInProgress) {
    ReconnectDelay d(1u, 20000, 300000);
    std::thread waker([&] {
        // An interrupt sent before the wait has begun would not test a wait in progress, hence the
        // polling for SLEEPING.
        while (d.getState() != utils::InterruptibleSleeper::SLEEPING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d.interrupt();
    });
    auto start = std::chrono::steady_clock::now();
    d.sleep();
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace norvane::client
