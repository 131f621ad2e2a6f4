// Test helper: a manual clock that the scheduler's clock thread drives itself. A timed wait
// jumps the clock to its deadline at once, as long as the scheduler has no firing in progress
// (the completion of a firing needs the lock that the wait gives back) and the jump stays
// within the limit the test has set; otherwise the wait looks again in short real-time slices.
#pragma once

#include "commons/qvClock.h"
#include "commons/scheduler/qvScheduler.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace norvane::testsupport {

class SimClock : public qorvel::commons::qvManualClock {
public:
    explicit SimClock(int64_t wallMs) : qvManualClock(wallMs, 1'000'000), gLimit(wallMs) {}

    void watch(qorvel::scheduler::qvScheduler* scheduler) { gScheduler.store(scheduler); }

    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t deadline, const std::function<bool()>& done) override {
        gWaits.fetch_add(1);
        for (;;) {
            if (done())
                return true;
            if (steadyMillis() >= deadline)
                return false;
            const int64_t step = deadline - steadyMillis();
            const int64_t gen = gGeneration.load(std::memory_order_acquire);
            auto* s = gScheduler.load();
            const bool quiet = !s || s->getNoOfFiringsInProgress() == 0;
            if (quiet && currentTimeMillis() + step <= gLimit.load()) {
                advance(step);
                continue;
            }
            if (quiet)
                gParked.store(gen, std::memory_order_release);
            cv.wait_for(lock, std::chrono::microseconds(200));
        }
    }

    // Lets the clock run up to wallMs; returns the generation that runUntil waits for.
    int64_t allow(int64_t wallMs) {
        gLimit.store(wallMs);
        return gGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
    }

    // Lets the clock run up to wallMs and waits until it stands there (about a minute at most).
    bool runUntil(int64_t wallMs) {
        const int64_t gen = allow(wallMs);
        for (int i = 0; i < 600'000; ++i) {
            if (gParked.load(std::memory_order_acquire) == gen)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    // Timed waits begun so far (one per pass).
    int64_t waitsBegun() const { return gWaits.load(); }

private:
    std::atomic<int64_t> gWaits{0};
    std::atomic<int64_t> gLimit;
    std::atomic<int64_t> gGeneration{0};
    std::atomic<int64_t> gParked{-1};
    std::atomic<qorvel::scheduler::qvScheduler*> gScheduler{nullptr};
};

}  // namespace norvane::testsupport
