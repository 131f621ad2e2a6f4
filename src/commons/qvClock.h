// Time source of the library's time-dependent parts (day logger, locks, workers, timers).
// The system clock reads the real clocks; qvManualClock is set and advanced by hand.
//
// Every wait goes through the clock so that a replaced clock also decides when a wait's time
// is up. Waits take the caller's lock and predicate; they end when the predicate holds or the
// time is up, never on a spurious wake-up. The condition_variable_any forms serve re-entered
// monitors (a recursive lock) and waits that a stop request also ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qorvel::commons {

class qvClock {
public:
    virtual ~qvClock() = default;

    // Wall-clock milliseconds since the epoch.
    virtual int64_t currentTimeMillis() const = 0;
    // Wall-clock milliseconds that may lag by up to one scheduler tick (a few ms) and cost a
    // fraction of a precise read: for checks on the scale of seconds on hot paths. Clocks that
    // do not override it answer currentTimeMillis.
    virtual int64_t coarseTimeMillis() const { return currentTimeMillis(); }
    // Monotonic milliseconds (only differences count).
    virtual int64_t steadyMillis() const = 0;
    // Waits until steadyMillis reaches the deadline; true when the predicate holds at the end.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           int64_t steadyDeadline, const std::function<bool()>& done) = 0;
    // Waits at most timeoutMs (a negative value counts as 0) of this clock's time.
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeoutMs,
                 const std::function<bool()>& done) {
        return waitUntil(cv, lock, deadlineAfter(timeoutMs), done);
    }
    // Waits without a time limit until the predicate holds.
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      const std::function<bool()>& done) = 0;

    // The same three waits on a monitor that is re-entered.
    virtual bool waitUntil(std::condition_variable_any& cv,
                           std::unique_lock<std::recursive_mutex>& lock, int64_t steadyDeadline,
                           const std::function<bool()>& done) = 0;
    bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                 int64_t timeoutMs, const std::function<bool()>& done) {
        return waitUntil(cv, lock, deadlineAfter(timeoutMs), done);
    }
    virtual void wait(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                      const std::function<bool()>& done) = 0;

    // A timed wait that a request on `stop` also ends; true when the predicate holds at the end.
    virtual bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                           std::stop_token stop, int64_t steadyDeadline,
                           const std::function<bool()>& done) = 0;
    bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, int64_t timeoutMs, const std::function<bool()>& done) {
        return waitUntil(cv, lock, std::move(stop), deadlineAfter(timeoutMs), done);
    }

    // The process-wide system clock (never destroyed).
    static const std::shared_ptr<qvClock>& system();

private:
    // steadyMillis() + timeoutMs, kept inside int64_t however long the timeout.
    int64_t deadlineAfter(int64_t timeoutMs) const;
};

// A clock that moves only when told. Its waits look at the clock in short real-time slices,
// so advancing it ends every wait whose time has come within a millisecond or so.
class qvManualClock : public qvClock {
public:
    explicit qvManualClock(int64_t wallMs = 0, int64_t steadyMs = 0)
        : gWall(wallMs), gSteady(steadyMs) {}

    int64_t currentTimeMillis() const override { return gWall.load(); }
    int64_t steadyMillis() const override { return gSteady.load(); }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t steadyDeadline, const std::function<bool()>& done) override;
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& done) override;
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                   int64_t steadyDeadline, const std::function<bool()>& done) override;
    void wait(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
              const std::function<bool()>& done) override;
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, int64_t steadyDeadline,
                   const std::function<bool()>& done) override;

    // Moves both clocks forward.
    void advance(int64_t ms) {
        gWall.fetch_add(ms);
        gSteady.fetch_add(ms);
    }
    // Sets the wall clock (the monotonic clock follows by the same step, never backwards).
    void setWall(int64_t wallMs) {
        int64_t step = wallMs - gWall.exchange(wallMs);
        if (step > 0)
            gSteady.fetch_add(step);
    }
    // Number of timed waits begun so far.
    int64_t timedWaitsBegun() const { return gTimedWaits.load(); }
    // Number of waits without a time limit begun so far (counted under the caller's lock).
    int64_t untimedWaitsBegun() const { return gUntimedWaits.load(); }

private:
    std::atomic<int64_t> gWall;
    std::atomic<int64_t> gSteady;
    std::atomic<int64_t> gTimedWaits{0};
    std::atomic<int64_t> gUntimedWaits{0};
};

}  // namespace qorvel::commons
