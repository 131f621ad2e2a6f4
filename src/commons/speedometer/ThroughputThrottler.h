// Limits how often something happens: each caller of doThrottling is given the next free send
// time, spaced 1000 / N ms apart for a rate of N per second, and waits until it. After a quiet
// gap the first caller passes at once; there is no allowance for bursts. Times are the clock's
// steady time, so a wall-clock step never lengthens a wait; waits run their full time.
//
// No thread; its own lock, given up only while a caller waits, so many callers queue at once.
// Any thread.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

namespace qorvel::speedometer {

class ThroughputThrottler {
public:
    // A rate of 0 throws qorvelComn::ArithmeticError.
    explicit ThroughputThrottler(int32_t noOfRequestsPerSec,
                                 std::shared_ptr<commons::qvClock> clock = nullptr);
    virtual ~ThroughputThrottler() = default;

    // Takes the next send time and, unless dontWait, waits until it (a pass with dontWait
    // still uses up a send time).
    virtual void doThrottling(bool dontWait);
    void doThrottling() { doThrottling(false); }
    [[nodiscard]] virtual int32_t getNoOfThreadsWaiting() const {
        return gNoOfThreadsWaiting.load();
    }
    [[nodiscard]] virtual int32_t getSpeed();
    // Stores the rate, then recomputes the gap; send times already granted stay. A rate of 0
    // throws qorvelComn::ArithmeticError after storing it, the gap keeping its old value.
    virtual void setSpeed(int32_t noOfRequestsPerSec);

private:
    int64_t GetAmountOfTimeToSleep() QV_REQUIRES(gLock);

    const std::shared_ptr<commons::qvClock> gClock;
    commons::qvMutex gLock;
    std::condition_variable gCv;  // never signalled: waits run their time
    int32_t gNoOfRequestsPerSec QV_GUARDED_BY(gLock);
    int64_t gTimeBetwenRequestsMS QV_GUARDED_BY(gLock);
    std::atomic<int64_t> gLastScheduledSendTimeMS;
    std::atomic<int32_t> gNoOfThreadsWaiting{0};
};

}  // namespace qorvel::speedometer
