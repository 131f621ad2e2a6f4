/*
 * Hands out send times on a schedule and makes each waiting caller sleep until its own. A caller
 * reserves its time under the lock before it waits, so those that arrive meanwhile queue behind
 * it. The last granted time carries the whole queue and may lie in the future.
 */
#include "commons/speedometer/ThroughputThrottler.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"

namespace qorvel::speedometer {

namespace qc = commons::qorvelComn;

namespace {

int64_t gapFor(int32_t rate) {
    if (rate == 0)
        throw qc::ArithmeticError("/ by zero");
    // The division drops the fraction: a rate of 3 gives a gap of 333 ms.
    return 1000 / rate;
}

}  // namespace

ThroughputThrottler::ThroughputThrottler(int32_t noOfRequestsPerSec,
                                         std::shared_ptr<commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gNoOfRequestsPerSec(noOfRequestsPerSec),
      gTimeBetwenRequestsMS(gapFor(noOfRequestsPerSec)),
      gLastScheduledSendTimeMS(gClock->steadyMillis()) {}

int64_t ThroughputThrottler::GetAmountOfTimeToSleep() {
    const int64_t now = gClock->steadyMillis();
    const int64_t last = gLastScheduledSendTimeMS.load(std::memory_order_relaxed);
    const int64_t d = now - last;
    if (d >= gTimeBetwenRequestsMS) {
        gLastScheduledSendTimeMS.store(now, std::memory_order_relaxed);
        return -1;
    }
    // Here d is negative while granted times lie ahead. With a gap of 100, last at 1000 and now at
    // 970, d is -30: the new send time is 1100 and the sleep 130.
    gLastScheduledSendTimeMS.store(last + gTimeBetwenRequestsMS, std::memory_order_relaxed);
    return gTimeBetwenRequestsMS - d;
}

void ThroughputThrottler::doThrottling(bool dontWait) {
    bool negative = false;
    {
        commons::qvUniqueLock g(gLock);
        const int64_t sleep = GetAmountOfTimeToSleep();
        if (sleep > 0 && !dontWait) {
            gNoOfThreadsWaiting.fetch_add(1);
            // Until this caller's own send time (now + sleep); the wait gives up the lock.
            const int64_t sendTime = gLastScheduledSendTimeMS.load(std::memory_order_relaxed);
            // The send time was copied before the wait gives up the lock, because later callers
            // move the shared value on while this one sleeps.
            gClock->waitUntil(gCv, g.native(), sendTime, [] { return false; });
            negative = gNoOfThreadsWaiting.fetch_sub(1) - 1 < 0;
        }
    }
    if (negative)
        qc::showInternalError("gNoOfThreadsWaiting became less than 0 in ThroughputThrottler");
}

int32_t ThroughputThrottler::getSpeed() {
    commons::qvLockGuard g(gLock);
    return gNoOfRequestsPerSec;
}

void ThroughputThrottler::setSpeed(int32_t noOfRequestsPerSec) {
    commons::qvLockGuard g(gLock);
    gNoOfRequestsPerSec = noOfRequestsPerSec;
    gTimeBetwenRequestsMS = gapFor(noOfRequestsPerSec);
}

}  // namespace qorvel::speedometer
