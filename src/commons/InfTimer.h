// A restartable one-shot timer. fireAfter replaces the current arming; when it fires, the
// target's onSyncTimer runs once with the timer's id, on the timer thread, under the target's
// monitor (so a target shared by several timers gets their firings one at a time).
//
// Timers without a thread of their own share one process-wide timer thread (system clock);
// a timer with its own thread uses the clock it is given. Destroying an InfTimer disarms it
// and waits for a firing in progress to end, unless it is destroyed by that firing itself.
// The target must outlive its timers: a target that owns a timer frees it first in its own
// destructor, and nobody destroys a timer while holding its target's monitor.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qorvel::commons {

class InfTimer;
class InfTimerTask;

// A thread that runs scheduled tasks one after another, each once after its delay; equal due
// times run in the order scheduled.
class qvRealTimer {
public:
    explicit qvRealTimer(std::shared_ptr<qvClock> clock = qvClock::system());
    ~qvRealTimer();
    qvRealTimer(const qvRealTimer&) = delete;
    qvRealTimer& operator=(const qvRealTimer&) = delete;

    // Throws std::invalid_argument "Negative delay." and std::logic_error
    // "Timer already cancelled." after cancel.
    void schedule(const std::shared_ptr<InfTimerTask>& task, int64_t delayMs);
    // Drops every pending task and ends the thread (joined unless called from it).
    void cancel();

    struct Impl;

private:
    std::shared_ptr<Impl> gImpl;
    std::thread gThread;
    qvMutex gJoinLock;  // serialises joining the timer thread
};

class InfTimerTarget {
public:
    virtual ~InfTimerTarget() = default;
    // Under the target's monitor: when the task is the timer's current arming, disarms the
    // timer and calls onSyncTimer.
    virtual void onRawTimer(int32_t timerID, const std::shared_ptr<InfTimerTask>& task,
                            InfTimer& timer);

protected:
    virtual void onSyncTimer(int32_t timerID) = 0;
    std::recursive_mutex& targetMonitor() { return gTargetMonitor.native(); }

private:
    qvRecursiveMutex gTargetMonitor;  // serialises the target's timer callbacks
};

class InfTimerTask {
public:
    struct Parent;
    explicit InfTimerTask(std::shared_ptr<Parent> parent) : gParentInfTimer(std::move(parent)) {}
    virtual ~InfTimerTask() = default;
    // Calls the parent timer's run while the timer exists.
    virtual void run();

private:
    friend class qvRealTimer;
    friend class InfTimer;
    std::shared_ptr<Parent> gParentInfTimer;
    // Where and under which key it was scheduled; written and read under the timer's monitor.
    std::weak_ptr<qvRealTimer::Impl> gQueuedOn;
    std::pair<int64_t, uint64_t> gKey{0, 0};
};

class InfTimer {
public:
    InfTimer(int32_t timerID, InfTimerTarget* target, bool useIndependentThread,
             std::shared_ptr<qvClock> clock = nullptr);
    // A timer on the given platform timer (shared with whoever else uses it).
    InfTimer(int32_t timerID, InfTimerTarget* target, std::shared_ptr<qvRealTimer> realTimer);
    virtual ~InfTimer();
    InfTimer(const InfTimer&) = delete;
    InfTimer& operator=(const InfTimer&) = delete;

    // "gCommonRealTimer present|null\n", "gRealTimer present|null\n", "gCurrTimerTask
    // present|null\n".
    virtual std::string debugDump();
    // Cancels the current arming and schedules one firing after delayMs. A negative delay
    // throws std::invalid_argument (the new task stays current and never runs); after free
    // it throws std::logic_error.
    virtual void fireAfter(int32_t delayMs);
    // Disarms and lets go of the platform timer (its own one ends). Failures are reported.
    virtual void free();
    virtual bool isFiringTimerTaskStillValidAndStop(const std::shared_ptr<InfTimerTask>& task);
    // Delivers a firing to the target.
    virtual void run();
    virtual void stopTimer();

private:
    void cancelCurrent() QV_REQUIRES(gMonitor);

    qvRecursiveMutex gMonitor;
    std::shared_ptr<qvRealTimer> gRealTimer;
    bool gUseIndependentThread;
    InfTimerTarget* gCallbackObj;
    int32_t gTimerID;
    std::shared_ptr<InfTimerTask> gCurrTimerTask QV_GUARDED_BY(gMonitor);
    std::shared_ptr<InfTimerTask::Parent> gSelf;
};

}  // namespace qorvel::commons
