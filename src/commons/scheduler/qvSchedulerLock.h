// The scheduler lock: re-entrant (operations that call each other under it take it again
// without blocking) and able to wait through a qvClock, which waits on a plain std::mutex.
//
// Any thread may lock it. waitFor gives the lock up completely while it waits (whatever the
// depth) and takes it back at the same depth.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qorvel::scheduler {

class QV_CAPABILITY("mutex") qvSchedulerLock {
public:
    void lock() QV_ACQUIRE() {
        const auto self = std::this_thread::get_id();
        // Only this thread ever stores its own id, so a match cannot be stale.
        if (gOwner.load(std::memory_order_relaxed) == self) {
            ++gDepth;
            return;
        }
        gMutex.lock();
        gOwner.store(self, std::memory_order_relaxed);
        gDepth = 1;
    }
    void unlock() QV_RELEASE() {
        if (--gDepth == 0) {
            gOwner.store(std::thread::id(), std::memory_order_relaxed);
            gMutex.unlock();
        }
    }
    [[nodiscard]] bool heldByThisThread() const {
        return gOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Waits on cv for at most timeoutMs of the clock's time, or until done holds; the lock is
    // held by the caller.
    bool waitFor(commons::qvClock& clock, std::condition_variable& cv, int64_t timeoutMs,
                 const std::function<bool()>& done) {
        const int32_t depth = gDepth;
        gDepth = 0;
        gOwner.store(std::thread::id(), std::memory_order_relaxed);
        std::unique_lock<std::mutex> native(gMutex.native(), std::adopt_lock);
        const bool ok = clock.waitFor(cv, native, timeoutMs, done);
        native.release();
        gOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        gDepth = depth;
        return ok;
    }

private:
    commons::qvMutex gMutex;
    std::atomic<std::thread::id> gOwner{};
    int32_t gDepth = 0;  // written only by the owner
};

class QV_SCOPED_CAPABILITY qvSchedulerLockGuard {
public:
    explicit qvSchedulerLockGuard(qvSchedulerLock& lock) QV_ACQUIRE(lock) : gLock(lock) {
        gLock.lock();
    }
    ~qvSchedulerLockGuard() QV_RELEASE() { gLock.unlock(); }
    qvSchedulerLockGuard(const qvSchedulerLockGuard&) = delete;
    qvSchedulerLockGuard& operator=(const qvSchedulerLockGuard&) = delete;

private:
    qvSchedulerLock& gLock;
};

}  // namespace qorvel::scheduler
