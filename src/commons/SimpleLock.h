// A lock that is a busy flag: lock waits until the flag is clear and sets it; any thread may
// unlock. Waits are re-tested every 5,000 ms of the lock's clock.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/qorvelSystemObject.h"
#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qorvel::commons {

class SimpleLock : public qorvelCounted<SimpleLock> {
public:
    static constexpr int64_t kReWaitMs = 5000;

    explicit SimpleLock(std::shared_ptr<qvClock> clock = qvClock::system());

    bool isLocked() const { return gIsLocked.load(); }
    // Always true.
    bool lock();
    // Clears the flag (also when clear) and wakes one waiting thread.
    void unlock();

private:
    const std::shared_ptr<qvClock> gClock;
    qvMutex gMonitor;  // serialises waiting for the flag with its release (the flag is atomic)
    std::condition_variable gCv;
    std::atomic<bool> gIsLocked{false};
};

}  // namespace qorvel::commons
