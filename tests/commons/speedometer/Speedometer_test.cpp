#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelSettings.h"
#include "commons/speedometer/Speedometer2.h"
#include "commons/speedometer/ThroughputThrottler.h"

#include "support/DiagnosticsCapture.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qorvel::speedometer;
using qorvel::commons::qvManualClock;
namespace qc = qorvel::commons::qorvelComn;

namespace {

class SpeedometerThrottler : public ::testing::Test {
protected:
    void SetUp() override { norvane::testsupport::freshSettings(); }
    norvane::testsupport::DiagnosticsCapture capture;
    std::shared_ptr<qvManualClock> clock =
        std::make_shared<qvManualClock>(norvane::testsupport::kFixedMs, 0);
};

void events(Speedometer2& s, int n) {
    for (int i = 0; i < n; ++i)
        s.callEvent();
}

}  // namespace

TEST_F(SpeedometerThrottler, SpeedCountsClosedSlotsOnly) {
    Speedometer2 s(1000, 120000, clock);
    events(s, 50);
    EXPECT_EQ(s.getSpeed(), 0.0f) << "the open slot never counts";
    clock->advance(1000);
    EXPECT_EQ(s.getSpeed(), 0.0f) << "a call at the end time still belongs to the slot";
    // 10 events in each of the first 5 seconds (the 50 above sit in the first).
    clock->advance(1);
    for (int second = 1; second < 5; ++second) {
        events(s, 10);
        clock->advance(1000);
    }
    events(s, 7);  // sixth slot, still open
    EXPECT_EQ(s.getSpeed(), (50.0f + 40.0f) / 5000.0f * 1000.0f);
}

TEST_F(SpeedometerThrottler, GapFillingAndWindow) {
    Speedometer2 s(1000, 10000, clock);
    events(s, 10);
    clock->advance(1000 + 3500);  // 3,500 ms after the end of the open slot
    s.callEvent();
    // The closed slot with 10, then three empty ones; the new event is in the open slot.
    EXPECT_EQ(s.getSpeed(), 10.0f / 4.0f);
    clock->advance(500);  // now exactly at the new slot's end
    EXPECT_EQ(s.getSpeed(), 10.0f / 4.0f);

    // Twelve closed slots of 1, 2, ... 12 events (mid-slot): the window keeps the newest ten.
    Speedometer2 w(1000, 10000, clock);
    clock->advance(500);
    for (int slot = 1; slot <= 12; ++slot) {
        events(w, slot);
        clock->advance(1000);
    }
    clock->advance(1);
    EXPECT_EQ(w.getSpeed(), static_cast<float>(3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12) / 10.0f);

    // A pause of years appends at most the window's ten zeros and lands on the grid.
    clock->advance(int64_t{1} << 45);
    w.callEvent();
    EXPECT_EQ(w.getSpeed(), 0.0f);
    clock->advance(1000);
    EXPECT_EQ(w.getSpeed(), 1.0f / (1000.0f * 10.0f) * 1000.0f);

    Speedometer2 partial(1000, 2500, clock);  // two slots
    clock->advance(500);
    for (int slot = 1; slot <= 3; ++slot) {
        events(partial, slot);
        clock->advance(1000);
    }
    clock->advance(1);
    EXPECT_EQ(partial.getSpeed(), 2.5f);
}

TEST_F(SpeedometerThrottler, SpeedometerRefusals) {
    EXPECT_THROW(Speedometer2(0, 1000, clock), qc::ArithmeticError);
    EXPECT_THROW(Speedometer2(-1000, 120000, clock), std::length_error);
    EXPECT_THROW(Speedometer2(-1, INT32_MIN, clock), std::length_error);

    Speedometer2 empty(1000, 999, clock);  // no slot fits the window
    empty.callEvent();
    clock->advance(1001);
    capture.clear();
    empty.callEvent();
    EXPECT_EQ(empty.getSpeed(), 0.0f);
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(std::string("[") + norvane::testsupport::kFixedStamp +
                                 "] INTERNALERROR:Speedometer failed with exception ",
                             0),
              0u);
    EXPECT_NE(capture.text().find("INTERNALERROR:Speedometer.getSpeed failed with exception "),
              std::string::npos);
}

namespace {

// One throttled call on its own thread; records the steady time at which it passed.
struct Caller {
    std::atomic<int64_t> passedAt{-1};
    std::thread thread;
    Caller(ThroughputThrottler& t, qvManualClock& clock, bool dontWait = false) {
        thread = std::thread([&t, &clock, dontWait, this] {
            t.doThrottling(dontWait);
            passedAt = clock.steadyMillis();
        });
    }
    ~Caller() { thread.join(); }
};

void waitUntil(const std::function<bool()>& done) {
    while (!done())
        std::this_thread::yield();
}

}  // namespace

TEST_F(SpeedometerThrottler, ThrottlerQueuesCallersOneGapApart) {
    ThroughputThrottler t(10, clock);  // gap 100 ms
    clock->advance(1000);              // idle
    {
        Caller first(t, *clock);
        waitUntil([&] { return first.passedAt >= 0; });
        EXPECT_EQ(first.passedAt, 1000) << "after a quiet gap the caller passes at once";
    }
    clock->advance(30);
    Caller second(t, *clock);
    waitUntil([&] { return t.getNoOfThreadsWaiting() == 1; });
    Caller third(t, *clock);
    waitUntil([&] { return t.getNoOfThreadsWaiting() == 2; });
    clock->advance(69);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.passedAt, -1) << "second waits 70 ms";
    clock->advance(1);
    waitUntil([&] { return second.passedAt >= 0; });
    EXPECT_EQ(second.passedAt, 1100);
    EXPECT_EQ(t.getNoOfThreadsWaiting(), 1);
    clock->advance(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(third.passedAt, -1) << "third waits 170 ms";
    clock->advance(1);
    waitUntil([&] { return third.passedAt >= 0; });
    EXPECT_EQ(third.passedAt, 1200);
    EXPECT_EQ(t.getNoOfThreadsWaiting(), 0);
}

TEST_F(SpeedometerThrottler, ThrottlerFirstCallNoWaitSetSpeedAndRates) {
    {
        ThroughputThrottler fresh(10, clock);
        clock->advance(40);
        Caller early(fresh, *clock);
        waitUntil([&] { return fresh.getNoOfThreadsWaiting() == 1; });
        clock->advance(60);
        waitUntil([&] { return early.passedAt >= 0; });
        EXPECT_EQ(early.passedAt, 100) << "one gap after construction";
    }
    ThroughputThrottler t(10, clock);
    clock->advance(500);
    t.doThrottling();      // passes, grid restarts
    t.doThrottling(true);  // returns at once, uses the next send time
    EXPECT_EQ(t.getNoOfThreadsWaiting(), 0);
    {
        Caller next(t, *clock);
        waitUntil([&] { return t.getNoOfThreadsWaiting() == 1; });
        t.setSpeed(5);  // gap 200 for later callers only
        clock->advance(199);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(next.passedAt, -1) << "pushed one gap further by the no-wait pass";
        clock->advance(1);
        waitUntil([&] { return next.passedAt >= 0; });
    }
    const int64_t base = clock->steadyMillis();
    {
        Caller later(t, *clock);
        waitUntil([&] { return t.getNoOfThreadsWaiting() == 1; });
        clock->advance(200);
        waitUntil([&] { return later.passedAt >= 0; });
        EXPECT_EQ(later.passedAt, base + 200);
    }
    EXPECT_EQ(t.getSpeed(), 5);
    EXPECT_THROW(t.setSpeed(0), qc::ArithmeticError);
    EXPECT_EQ(t.getSpeed(), 0) << "the rate is stored before the gap fails";
    EXPECT_THROW(ThroughputThrottler(0, clock), qc::ArithmeticError);

    // Rates above 1,000 give a gap of 0, 600 and 1,000 a gap of 1 ms; a negative rate never
    // waits either.
    for (int32_t rate : {2000, -5}) {
        ThroughputThrottler free(rate, clock);
        for (int i = 0; i < 100; ++i)
            free.doThrottling();
    }
    for (int32_t rate : {600, 1000}) {
        ThroughputThrottler ms(rate, clock);
        clock->advance(10);
        ms.doThrottling();
        Caller c(ms, *clock);
        waitUntil([&] { return ms.getNoOfThreadsWaiting() == 1; });
        clock->advance(1);
        waitUntil([&] { return c.passedAt >= 0; });
    }
}

// A wall-clock step back of an hour does not make a caller wait an hour.
TEST_F(SpeedometerThrottler, WallClockStepDoesNotLengthenWaits) {
    ThroughputThrottler t(10, clock);
    clock->advance(1000);
    t.doThrottling();
    clock->setWall(norvane::testsupport::kFixedMs - 3600000);
    Caller c(t, *clock);
    waitUntil([&] { return t.getNoOfThreadsWaiting() == 1; });
    clock->advance(100);
    waitUntil([&] { return c.passedAt >= 0; });
    EXPECT_EQ(c.passedAt, 1100);
}
