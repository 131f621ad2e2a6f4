/*
 * Testing and setting the flag happen under gMonitor as one step, so two waiters cannot both take
 * it.
 */
#include "commons/SimpleLock.h"

namespace qorvel::commons {

SimpleLock::SimpleLock(std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()) {}

bool SimpleLock::lock() {
    qvUniqueLock g(gMonitor);
    while (gIsLocked.load())
        gClock->waitFor(gCv, g.native(), kReWaitMs, [this] { return !gIsLocked.load(); });
    gIsLocked.store(true);
    return true;
}

void SimpleLock::unlock() {
    {
        // Clearing under gMonitor keeps the wake-up from falling between a waiter's test and its
        // sleep.
        qvLockGuard g(gMonitor);
        gIsLocked.store(false);
    }
    gCv.notify_one();
}

}  // namespace qorvel::commons
