// The clock's waits: a manual clock ends them when it is advanced, the system clock when the
// predicate holds, however long the limit; a stop request ends the interruptible form.
#include "commons/qvClock.h"

#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <stop_token>
#include <string>

using namespace qorvel::commons;
using norvane::testsupport::eventually;

namespace {

// Runs the same wait checks on three ways of blocking on a qvClock: a plain mutex, a recursive
// mutex and a stop token. Each parameterised test takes a Form, calls make() for a fresh Monitor,
// blocks in wait() on an async thread and ends that wait from the test thread with advance() or
// makeReady(). Stop requests are tested apart on StoppableMonitor itself, because the Monitor
// interface has no call for them.
constexpr int64_t kHourMs = 3'600'000;

// One monitor per wait form; wait() waits for `ready` at most timeoutMs of the clock's time.
struct Monitor {
    virtual ~Monitor() = default;
    virtual bool wait(qvClock& clock, int64_t timeoutMs) = 0;
    virtual void makeReady() = 0;
};

template <class Mutex, class Cv>
struct MonitorOf : Monitor {
    Mutex m;
    Cv cv;
    bool ready = false;
    void makeReady() override {
        // The waiter tests the predicate under this mutex, so the flag cannot change between a
        // false test and the sleep, where the notification would be lost.
        std::lock_guard<Mutex> lk(m);
        ready = true;
        cv.notify_all();
    }
};

struct PlainMonitor : MonitorOf<std::mutex, std::condition_variable> {
    bool wait(qvClock& clock, int64_t timeoutMs) override {
        std::unique_lock<std::mutex> lk(m);
        return clock.waitFor(cv, lk, timeoutMs, [&] { return ready; });
    }
};

// std::condition_variable accepts only a unique_lock on std::mutex, so the recursive mutex needs
// condition_variable_any.
struct ReenteredMonitor : MonitorOf<std::recursive_mutex, std::condition_variable_any> {
    bool wait(qvClock& clock, int64_t timeoutMs) override {
        std::unique_lock<std::recursive_mutex> lk(m);
        return clock.waitFor(cv, lk, timeoutMs, [&] { return ready; });
    }
};

struct StoppableMonitor : MonitorOf<std::mutex, std::condition_variable_any> {
    std::stop_source stop;
    bool wait(qvClock& clock, int64_t timeoutMs) override {
        std::unique_lock<std::mutex> lk(m);
        return clock.waitFor(cv, lk, stop.get_token(), timeoutMs, [&] { return ready; });
    }
};

struct Form {
    std::string name;
    std::function<std::unique_ptr<Monitor>()> make;
};
void PrintTo(const Form& f, std::ostream* os) {
    *os << f.name;
}

class ClockWaitForms : public ::testing::TestWithParam<Form> {};

TEST_P(ClockWaitForms, ManualClockEndsTheWaitWhenAdvancedNotOnRealTime) {
    auto clock = std::make_shared<qvManualClock>();
    auto monitor = GetParam().make();
    auto waiter = std::async(std::launch::async, [&] { return monitor->wait(*clock, kHourMs); });
    // The limit is relative to the clock's time, so an advance made before the wait has begun
    // would not count towards it.
    ASSERT_TRUE(eventually([&] { return clock->timedWaitsBegun() == 1; }));
    clock->advance(kHourMs - 1);
    // At 3,599,999 of 3,600,000 ms the waiter must still be blocked; the next advance supplies the
    // last millisecond.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(1);
    EXPECT_FALSE(waiter.get());  // an hour of the clock's time, in real milliseconds
}

TEST_P(ClockWaitForms, PredicateEndsTheWaitOnEitherClock) {
    for (const std::shared_ptr<qvClock>& clock :
         {qvClock::system(), std::shared_ptr<qvClock>(std::make_shared<qvManualClock>())}) {
        auto monitor = GetParam().make();
        auto waiter = std::async(std::launch::async, [&] {
            // Added to the current time, this limit would overflow any positive reading, so the
            // deadline has to be capped or left out.
            return monitor->wait(*clock, std::numeric_limits<int64_t>::max());
        });
        // This may run before the waiter has the mutex; the predicate is then true at its first
        // test, and the result is the same.
        monitor->makeReady();
        EXPECT_TRUE(waiter.get());
        // A fresh monitor is needed, as `ready` stays true in the used one. Nobody advances the
        // manual clock here, so the wait must return by itself.
        EXPECT_FALSE(GetParam().make()->wait(*clock, -5));  // a negative limit counts as 0
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, ClockWaitForms,
    ::testing::Values(Form{"Plain", [] { return std::make_unique<PlainMonitor>(); }},
                      Form{"Reentered", [] { return std::make_unique<ReenteredMonitor>(); }},
                      Form{"Stoppable", [] { return std::make_unique<StoppableMonitor>(); }}),
    [](const auto& info) { return info.param.name; });

TEST(ClockStopTest, StopRequestEndsTheWaitOnEitherClock) {
    for (const std::shared_ptr<qvClock>& clock :
         {qvClock::system(), std::shared_ptr<qvClock>(std::make_shared<qvManualClock>())}) {
        StoppableMonitor monitor;
        std::promise<void> waiting;
        auto waiter = std::async(std::launch::async, [&] {
            std::unique_lock<std::mutex> lk(monitor.m);
            // Signalled with the mutex held but before waitFor(), so the stop request may arrive
            // before the wait or during it; both must return false.
            waiting.set_value();
            return clock->waitFor(monitor.cv, lk, monitor.stop.get_token(), kHourMs,
                                  [&] { return monitor.ready; });
        });
        waiting.get_future().wait();
        monitor.stop.request_stop();
        EXPECT_FALSE(waiter.get());
        // Already requested: the wait does not begin.
        std::unique_lock<std::mutex> lk(monitor.m);
        EXPECT_FALSE(clock->waitFor(monitor.cv, lk, monitor.stop.get_token(), kHourMs,
                                    [] { return false; }));
    }
}

}  // namespace
