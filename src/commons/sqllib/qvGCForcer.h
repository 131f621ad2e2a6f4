// A background thread that asks the allocator, at the interval of the library settings
// (gForceGCEveryMS; 0 or less: off), to give memory no longer in use back to the system
// (glibc's malloc_trim(0)). Nothing in the library creates one; programs may.
//
// Made through create(); its thread holds the object until it ends, so the caller may drop its
// reference at any time. shutdown takes effect at the end of the current wait.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <functional>
#include <memory>

namespace qorvel::sqllib {

class qvGCForcer : public std::enable_shared_from_this<qvGCForcer> {
public:
    using Collector = std::function<void()>;

    // Starts the thread when the interval is above 0. collect defaults to malloc_trim(0).
    static std::shared_ptr<qvGCForcer> create(
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system(),
        Collector collect = nullptr);
    virtual ~qvGCForcer() = default;

    virtual void shutdown();
    // Whether the thread is not running (ended, or never started).
    [[nodiscard]] bool hasEnded();
    // Waits (real time) until the thread has ended; false on time-out.
    [[nodiscard]] bool waitUntilEnded(int64_t timeoutMs);

private:
    qvGCForcer(std::shared_ptr<commons::qvClock> clock, Collector collect);
    void run();
    void doProcessingLoop();

    const std::shared_ptr<commons::qvClock> gClock;
    const Collector gCollect;
    commons::qvMutex gLock;
    std::condition_variable gWake;
    bool gHaveToShutdown QV_GUARDED_BY(gLock) = false;
    bool gEnded QV_GUARDED_BY(gLock) = false;
};

}  // namespace qorvel::sqllib
