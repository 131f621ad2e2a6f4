#include "commons/SimpleLock.h"

namespace qorvel::commons {

SimpleLock::SimpleLock(std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()) {}

bool SimpleLock::lock() {
    std::unique_lock<std::mutex> g(gMonitor);
    while (gIsLocked.load())
        gClock->waitFor(gCv, g, kReWaitMs, [this] { return !gIsLocked.load(); });
    gIsLocked.store(true);
    return true;
}

void SimpleLock::unlock() {
    {
        std::lock_guard<std::mutex> g(gMonitor);
        gIsLocked.store(false);
    }
    gCv.notify_one();
}

}  // namespace qorvel::commons
