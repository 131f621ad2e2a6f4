/*
 * Tests a timer that calls back from its own thread once per arming. Counter records the firings
 * under a lock, and the tests either wait for a given total or sleep past a deadline to show that
 * nothing happened. The fixture tests run in real time and shut the timer down in TearDown; the
 * last test drives the timer with a manual clock and does its own shutdown.
 */
#include "client/IncrementingDelayTimer.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "commons/qvClock.h"
#include "support/LogCapture.h"

namespace norvane::client {
namespace {

using namespace std::chrono_literals;

// The timer's thread writes the fields and the test thread reads them, hence the lock and the
// condition variable.
class Counter : public IncrementingDelayTimerCallback {
public:
    void onDelayTimer(int32_t id) override {
        std::lock_guard lk(lock);
        lastId = id;
        ++fired;
        // Comes before the throw, so a waiting test sees the firing even when the callback then
        // fails.
        changed.notify_all();
        if (throwOnFire)
            throw std::runtime_error("callback failed");
    }
    // n is the total since construction, not the number of further firings, so the call returns at
    // once if the total has already been reached.
    bool waitFired(int n, std::chrono::milliseconds limit) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, limit, [&] { return fired >= n; });
    }
    int count() {
        std::lock_guard lk(lock);
        return fired;
    }

    std::mutex lock;
    std::condition_variable changed;
    int fired = 0;
    int32_t lastId = -1;
    bool throwOnFire = false;
};

class IncrementingDelayTimerTest : public ::testing::Test {
protected:
    // shutdownAsync does not wait for the thread, so isDown is polled, for up to 500 * 2 ms = 1 s.
    void TearDown() override {
        timer->shutdownAsync();
        for (int i = 0; i < 500 && !timer->isDown(); ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(timer->isDown());
    }
    // Must stay declared before timer, whose initializer uses it.
    std::shared_ptr<Counter> cb = std::make_shared<Counter>();
    std::shared_ptr<IncrementingDelayTimer> timer = IncrementingDelayTimer::create(7, cb);
};

TEST_F(IncrementingDelayTimerTest, FiresOncePerArmingWithItsId) {
    timer->fireAfterMS(20);
    ASSERT_TRUE(cb->waitFired(1, 5s));
    EXPECT_EQ(cb->lastId, 7);
    // Three times the delay: a timer that repeated by itself would show up here.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(cb->count(), 1);
    timer->fireAfterMS(0);
    EXPECT_TRUE(cb->waitFired(2, 5s));
}

TEST_F(IncrementingDelayTimerTest, NegativeDelayIsRefused) {
    try {
        timer->fireAfterMS(-1);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Delay cannot be negative.");
    }
}

TEST_F(IncrementingDelayTimerTest, DisableSuppressesTheFiring) {
    timer->fireAfterMS(40);
    timer->disable();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cb->count(), 0);
}

TEST_F(IncrementingDelayTimerTest, EarlierDeadlineWakesTheThread) {
    timer->fireAfterMS(60000);
    // Gives the thread time to start waiting for the 60 s deadline, so that the new arming has to
    // wake it. The 5 s limit below is far short of the old deadline.
    std::this_thread::sleep_for(10ms);
    timer->fireAfterMS(10);
    EXPECT_TRUE(cb->waitFired(1, 5s));
}

TEST_F(IncrementingDelayTimerTest, LaterDeadlineReplacesAnEarlierOne) {
    timer->fireAfterMS(20);
    // There is one deadline, and the latest arming sets it, even when that means firing later.
    timer->fireAfterMS(60000);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(cb->count(), 0);
}

TEST_F(IncrementingDelayTimerTest, DelaysBeyondTheClockRangeNeverFire) {
    // 2^63 - 1 and 2^62. Adding the current time to the first would overflow, and a wrapped
    // deadline would lie in the past and fire at once.
    const int64_t delays[] = {std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::max() / 2 + 1};
    for (int64_t d : delays) {
        SCOPED_TRACE(d);
        timer->fireAfterMS(d);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(cb->count(), 0);
    }
    timer->fireAfterMS(0);
    EXPECT_TRUE(cb->waitFired(1, 5s));
}

TEST_F(IncrementingDelayTimerTest, FailingCallbackIsLoggedAndTheTimerGoesOn) {
    testsupport::LogCapture log;
    cb->throwOnFire = true;
    timer->fireAfterMS(0);
    // The line is awaited before arming again, so the second firing proves that the thread
    // outlived the exception.
    ASSERT_TRUE(log.waitFor(" ERRR:IncrementingDelayTimer Error in fire; ignoring", 5000));
    timer->fireAfterMS(0);
    EXPECT_TRUE(cb->waitFired(2, 5s));
}

TEST_F(IncrementingDelayTimerTest, ReportsWhileNotShutDown) {
    std::vector<std::string> notDown;
    timer->hasShutdown([&](std::string_view s) { notDown.emplace_back(s); });
    EXPECT_EQ(notDown, std::vector<std::string>{"IncrementingDelayTimer has not shutdown"});
}

// The deadline is the injected clock's: real time passing fires nothing, moving the clock does,
// also past the day-long slices of a long wait. A clock standing at 0 is no special case.
TEST(IncrementingDelayTimerClock, FiresWhenTheInjectedClockReachesTheDeadline) {
    constexpr int64_t kDay = int64_t{24} * 3600 * 1000;
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    auto cb = std::make_shared<Counter>();
    auto timer = IncrementingDelayTimer::create(3, cb, clock);
    timer->fireAfterMS(0);
    ASSERT_TRUE(cb->waitFired(1, 5s));
    // Taken before arming, so that a higher value means the thread has begun waiting for the new
    // deadline.
    const int64_t waitsBefore = clock->timedWaitsBegun();
    timer->fireAfterMS(2 * kDay);
    // The timer's thread waits on the clock before the clock moves; on a loaded machine it may
    // take a while to get there.
    for (int i = 0; i < 2500 && clock->timedWaitsBegun() == waitsBefore; ++i)
        std::this_thread::sleep_for(2ms);
    // Moves the clock to 86,400,000 and then to 172,799,999, one millisecond short of the
    // deadline; the count stays at the 1 from the first arming.
    for (int64_t step : {kDay, kDay - 1}) {
        clock->advance(step);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(cb->count(), 1) << "after " << clock->steadyMillis();
    }
    clock->advance(1);
    EXPECT_TRUE(cb->waitFired(2, 5s));
    EXPECT_EQ(cb->lastId, 3);
    EXPECT_GT(clock->timedWaitsBegun(), waitsBefore);

    timer->shutdownAsync();
    for (int i = 0; i < 500 && !timer->isDown(); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(timer->isDown());
}

}  // namespace
}  // namespace norvane::client
