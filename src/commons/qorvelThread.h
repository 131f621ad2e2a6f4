// A worker that runs doThreadTask on a thread of its own, cycle after cycle, with a pause of
// gRerunTime ms (0: until woken) between cycles, measured on the worker's clock. The stop is
// cooperative: shutdown asks, shutdownAndWaitTillDown asks and waits until the loop has ended.
//
// The derived class must stop the worker (shutdownAndWaitTillDown) in its own destructor: the
// task is its code. The base destructor stops and joins a worker still running as a last resort.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qorvel::commons {

class qorvelThread {
public:
    explicit qorvelThread(std::shared_ptr<qvClock> clock = qvClock::system());
    virtual ~qorvelThread();
    qorvelThread(const qorvelThread&) = delete;
    qorvelThread& operator=(const qorvelThread&) = delete;

    // One cycle of work. A failure ends the worker (reported as an internal error).
    virtual void doThreadTask() = 0;
    // The thread body.
    virtual void run();
    virtual void shutdown();
    // Returns at once for a worker that was never started or has ended.
    virtual void shutdownAndWaitTillDown();
    // Starts the thread ("Thread-" and a process-wide number). The process never waits for a
    // worker at exit, daemon or not; isDaemon is kept for information.
    virtual void startThread(bool isDaemon, bool sleepFirst, int64_t rerunTime);
    // Ends the current pause early.
    virtual void wakeUpThread();

    bool hasShutdown() const { return gThreadHasShutdown.load(); }
    const std::string& getName() const { return gName; }
    bool isDaemon() const { return gIsDaemon; }

private:
    const std::shared_ptr<qvClock> gClock;
    std::thread gThread;
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gThreadHasShutdown{false};
    bool gSleepFirst = false;
    int64_t gRerunTime = 0;
    bool gIsDaemon = false;
    std::string gName;

    qvMutex gMonitor;
    std::condition_variable gCv;
    uint64_t gWakeups QV_GUARDED_BY(gMonitor) = 0;
    qvMutex gJoinLock;  // serialises joining the thread
};

}  // namespace qorvel::commons
