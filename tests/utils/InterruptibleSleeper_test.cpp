/*
 * Exercises a sleeper that one thread waits in and others can wake early, on real threads and
 * mostly in real time. Its state is SLEEPING during a wait and WAKE before and after it, and the
 * tests use that state to know when the other thread has arrived. An interrupt affects a wait in
 * progress and is not stored for a later one. Lower time limits are exact, upper ones are wide to
 * allow for a busy machine.
 */
#include "utils/InterruptibleSleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace norvane::utils {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Call this before interrupting: an interrupt sent too early is lost, and the sleeper would then
// wait its full 20 seconds. It polls with no time limit of its own.
void waitUntilSleeping(const InterruptibleSleeper& s) {
    while (s.getState() != InterruptibleSleeper::SLEEPING)
        std::this_thread::yield();
}

TEST(InterruptibleSleeperTest, FullSleepWithoutInterrupt) {
    InterruptibleSleeper s;
    const auto t0 = Clock::now();
    s.sleep(150);
    EXPECT_GE(msSince(t0), 150);
    EXPECT_EQ(s.getState(), InterruptibleSleeper::WAKE);
}

TEST(InterruptibleSleeperTest, InterruptEndsSleepEarly) {
    InterruptibleSleeper s;
    std::thread waker([&] {
        waitUntilSleeping(s);
        // Gives the lower limit checked below: the sleep starts after t0, and the interrupt comes
        // at least 30 ms after the sleep has begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.interrupt();
    });
    const auto t0 = Clock::now();
    s.sleep(20000);
    const int64_t took = msSince(t0);
    waker.join();
    EXPECT_GE(took, 30);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(s.getState(), InterruptibleSleeper::WAKE);
}

TEST(InterruptibleSleeperTest, InterruptBeforeSleepIsNotRemembered) {
    InterruptibleSleeper s;
    s.interrupt();
    const auto t0 = Clock::now();
    s.sleep(100);
    EXPECT_GE(msSince(t0), 100);
}

TEST(InterruptibleSleeperTest, ZeroNegativeAndDefaultTimes) {
    InterruptibleSleeper s;
    const auto t0 = Clock::now();
    s.sleep(0);
    s.sleep(-5);
    // The smallest 64-bit value must end at once like other negative times, without overflowing
    // when it is converted or added to a time.
    s.sleep(std::numeric_limits<int64_t>::min());
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_EQ(s.getWaitTime(), 1);
    const auto t1 = Clock::now();
    s.sleep();
    // Measured in microseconds because the default wait is a single millisecond, which a count in
    // whole milliseconds would show too coarsely.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t1).count(),
              1000);
}

TEST(InterruptibleSleeperTest, SubclassChoosesWaitTime) {
    struct Delay : InterruptibleSleeper {
        // sleep without an argument asks this virtual method for its time, so a subclass can set
        // the delay without replacing sleep.
        int64_t getWaitTime() override { return 60; }
    } d;
    const auto t0 = Clock::now();
    d.sleep();
    EXPECT_GE(msSince(t0), 60);
}

TEST(InterruptibleSleeperTest, SecondSleeperIsRefusedAndFirstUndisturbed) {
    InterruptibleSleeper s;
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        s.sleep(20000);
        firstDone = true;
    });
    waitUntilSleeping(s);
    try {
        // A second sleep on the same object throws at once. The checks below make sure that the
        // refusal neither woke the first thread nor reset the state to WAKE.
        s.sleep(10);
        ADD_FAILURE() << "second sleep accepted";
    } catch (const std::logic_error& ex) {
        EXPECT_STREQ(ex.what(), "Trying to sleep while not awake");
    }
    EXPECT_FALSE(firstDone.load());
    EXPECT_EQ(s.getState(), InterruptibleSleeper::SLEEPING);
    s.interrupt();
    first.join();
    EXPECT_TRUE(firstDone.load());
}

TEST(InterruptibleSleeperTest, StopRequestOfSleepingThreadThrowsAndWakes) {
    InterruptibleSleeper s;
    std::atomic<bool> interrupted{false};
    // std::jthread hands its own stop token to the function, so request_stop reaches the sleeping
    // call through st.
    std::jthread sleeper([&](std::stop_token st) {
        try {
            s.sleep(20000, st);
        } catch (const InterruptedException&) {
            interrupted = true;
        }
    });
    waitUntilSleeping(s);
    sleeper.request_stop();
    sleeper.join();
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(s.getState(), InterruptibleSleeper::WAKE);
    s.sleep(0);  // usable again
}

TEST(InterruptibleSleeperTest, SleepRunsOnTheGivenClock) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>();
    InterruptibleSleeper s(clock);
    std::thread sleeper([&] { s.sleep(60000); });
    // The clock may be advanced only once the sleep has begun; time added earlier would not count
    // towards the minute.
    waitUntilSleeping(s);
    clock->advance(60000);  // a minute of the clock's time ends it in real milliseconds
    sleeper.join();
    EXPECT_EQ(s.getState(), InterruptibleSleeper::WAKE);
}

TEST(InterruptibleSleeperTest, ManyInterruptsFromOtherThreads) {
    InterruptibleSleeper s;
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        // Interrupts arrive without pause, before, during and after the short sleeps. Since a
        // sleep may end early, no duration is checked, just that the calls return and the state is
        // WAKE at the end.
        while (!stop)
            s.interrupt();
    });
    for (int k = 0; k < 20; ++k)
        s.sleep(2);
    stop = true;
    noise.join();
    EXPECT_EQ(s.getState(), InterruptibleSleeper::WAKE);
}

}  // namespace
}  // namespace norvane::utils
