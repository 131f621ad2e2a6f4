/*
 * Supplies a real clock and the waits of a hand-driven one, both built on condition variables. A
 * relative timeout first becomes an absolute steady deadline in deadlineAfter and then reaches one
 * of the waitUntil overloads. The real clock hands that deadline to the library as a time point,
 * while the manual clock compares it with its own counter between short real sleeps. The caller
 * holds the lock when a wait starts, and it is held again whenever done is tested and when the
 * wait returns.
 */
#include "commons/qvClock.h"

#include "commons/qvLifetime.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace qorvel::commons {

namespace {

using Steady = std::chrono::steady_clock;

// A deadline as a steady time point: the end of its millisecond, so that a timeout counted
// from a truncated now is never cut short. Half the range at most: a later point could
// overflow while the library converts it for the wait.
Steady::time_point steadyPoint(int64_t deadlineMs) {
    // The cap is applied before the 1 is added, so a deadline of INT64_MAX, which deadlineAfter
    // can return, does not overflow. In an ordinary case a now of 1000.9 ms reads as 1000; a
    // timeout of 5 gives deadline 1005 and point 1006, so the wait lasts 5.1 ms and not 4.1.
    constexpr int64_t kMaxMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::duration::max()).count() / 2;
    return Steady::time_point(std::chrono::milliseconds(std::min(deadlineMs, kMaxMs) + 1));
}

template <class Cv, class Lock>
bool realWaitUntil(Cv& cv, Lock& lock, int64_t deadline, const std::function<bool()>& done) {
    // The result is that of the last predicate test, so a condition that comes true just as time
    // runs out still counts as success.
    return cv.wait_until(lock, steadyPoint(deadline), done);
}

class SystemClock final : public qvClock {
public:
    int64_t currentTimeMillis() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    int64_t steadyMillis() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   Steady::now().time_since_epoch())
            .count();
    }
    int64_t coarseTimeMillis() const override {
        timespec ts{};
        if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0)
            return currentTimeMillis();
        // Integer division drops the rest of the millisecond: 999999999 ns adds 999, so this part
        // stays below one second.
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t steadyDeadline, const std::function<bool()>& done) override {
        return realWaitUntil(cv, lock, steadyDeadline, done);
    }
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                   int64_t steadyDeadline, const std::function<bool()>& done) override {
        return realWaitUntil(cv, lock, steadyDeadline, done);
    }
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, int64_t steadyDeadline,
                   const std::function<bool()>& done) override {
        // A stop request wakes this wait without a notify, and the result is then still what done
        // returns.
        return cv.wait_until(lock, stop, steadyPoint(steadyDeadline), done);
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& done) override {
        cv.wait(lock, done);
    }
    void wait(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
              const std::function<bool()>& done) override {
        cv.wait(lock, done);
    }
};

// A manual clock moves without notifying anyone: its waits look again every millisecond.
constexpr auto kSlice = std::chrono::milliseconds(1);

template <class Cv, class Lock>
bool slicedWaitUntil(const std::atomic<int64_t>& steady, Cv& cv, Lock& lock, int64_t deadline,
                     const std::function<bool()>& done) {
    // The predicate comes before the deadline: with the clock at 500 and a deadline of 500 the
    // answer is true if done holds.
    while (!done()) {
        if (steady.load() >= deadline)
            return false;
        cv.wait_for(lock, kSlice);
    }
    return true;
}

}  // namespace

const std::shared_ptr<qvClock>& qvClock::system() {
    static const qvProcessLifetime<std::shared_ptr<qvClock>> clock(std::make_shared<SystemClock>());
    return *clock;
}

int64_t qvClock::deadlineAfter(int64_t timeoutMs) const {
    const int64_t now = steadyMillis();
    if (timeoutMs < 0)
        timeoutMs = 0;
    // Comparing with the room left avoids a signed overflow. With now at 1000, a timeout of 50
    // gives 1050 and one of INT64_MAX gives INT64_MAX.
    return timeoutMs > std::numeric_limits<int64_t>::max() - now
               ? std::numeric_limits<int64_t>::max()
               : now + timeoutMs;
}

bool qvManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              int64_t deadline, const std::function<bool()>& done) {
    gTimedWaits.fetch_add(1);
    return slicedWaitUntil(gSteady, cv, lock, deadline, done);
}

void qvManualClock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         const std::function<bool()>& done) {
    // Counted before cv.wait can release the lock, so a thread that sees the new count and then
    // takes that lock knows done was tested at least once.
    gUntimedWaits.fetch_add(1);
    // Time cannot end this wait, so it needs no slices; whoever makes done true must notify cv.
    cv.wait(lock, done);
}

bool qvManualClock::waitUntil(std::condition_variable_any& cv,
                              std::unique_lock<std::recursive_mutex>& lock, int64_t deadline,
                              const std::function<bool()>& done) {
    gTimedWaits.fetch_add(1);
    return slicedWaitUntil(gSteady, cv, lock, deadline, done);
}

void qvManualClock::wait(std::condition_variable_any& cv,
                         std::unique_lock<std::recursive_mutex>& lock,
                         const std::function<bool()>& done) {
    gUntimedWaits.fetch_add(1);
    cv.wait(lock, done);
}

bool qvManualClock::waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                              std::stop_token stop, int64_t deadline,
                              const std::function<bool()>& done) {
    gTimedWaits.fetch_add(1);
    while (!done()) {
        if (stop.stop_requested() || gSteady.load() >= deadline)
            return false;
        (void)cv.wait_for(lock, stop, kSlice, done);
    }
    return true;
}

}  // namespace qorvel::commons
