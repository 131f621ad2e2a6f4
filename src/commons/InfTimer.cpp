/*
 * Delivers delayed, one-shot callbacks to a target. InfTimer wraps each request in a task and puts
 * it in the queue of a qvRealTimer, whose thread runs due tasks without holding the queue lock. A
 * task reaches its timer through a shared Parent record, which also lets the timer's destructor
 * wait for calls in progress. The timer passes its current task to the target, which calls
 * onSyncTimer only if that task is still current under its own monitor. Locks are taken in the
 * order target monitor, timer monitor, queue lock.
 */
#include "commons/InfTimer.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"

#include <pthread.h>
#include <stdexcept>
#include <vector>

namespace qorvel::commons {

// ---- platform timer ----

struct qvRealTimer::Impl {
    explicit Impl(std::shared_ptr<qvClock> c) : clock(std::move(c)) {}
    const std::shared_ptr<qvClock> clock;
    qvMutex lock;
    std::condition_variable cv;
    // Ordered by due time, then by sequence number, so equal due times run in the order scheduled:
    // two tasks due at 1500 get keys such as (1500, 0) and (1500, 1).
    std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<InfTimerTask>> queue QV_GUARDED_BY(lock);
    uint64_t seq QV_GUARDED_BY(lock) = 0;
    // Goes up whenever the queue is altered from outside the loop, so a wait can tell that the
    // first entry may be a different one.
    uint64_t changes QV_GUARDED_BY(lock) = 0;
    bool stop QV_GUARDED_BY(lock) = false;

    // Gives the lock back while a task runs, which the analysis cannot follow.
    void loop() QV_NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock<std::mutex> g(lock.native());
        while (!stop) {
            const uint64_t seen = changes;
            // Runs inside the waits, with the lock held.
            auto changed = [this, seen]()
                               QV_NO_THREAD_SAFETY_ANALYSIS { return stop || changes != seen; };
            if (queue.empty()) {
                clock->wait(cv, g, changed);
                continue;
            }
            auto first = queue.begin();
            if (first->first.first > clock->steadyMillis()) {
                clock->waitUntil(cv, g, first->first.first, changed);
                continue;
            }
            std::shared_ptr<InfTimerTask> task = std::move(first->second);
            queue.erase(first);
            // Tasks run unlocked so that they can schedule or cancel on this same timer.
            g.unlock();
            try {
                task->run();
            } catch (...) {
                qorvelComn::showInternalError("Timer task failed", std::current_exception());
            }
            // Drops the loop's reference before locking again, so that a task's destruction does
            // not happen under the queue lock.
            task.reset();
            g.lock();
        }
    }
};

qvRealTimer::qvRealTimer(std::shared_ptr<qvClock> clock)
    : gImpl(std::make_shared<Impl>(clock ? std::move(clock) : qvClock::system())) {
    // The thread holds its own reference to the state, which therefore outlives the qvRealTimer
    // when cancel detaches the thread.
    gThread = std::thread([impl = gImpl] {
        pthread_setname_np(pthread_self(), "InfTimer");
        impl->loop();
    });
}

qvRealTimer::~qvRealTimer() {
    cancel();
}

void qvRealTimer::schedule(const std::shared_ptr<InfTimerTask>& task, int64_t delayMs) {
    if (delayMs < 0)
        throw std::invalid_argument("Negative delay.");
    {
        qvLockGuard g(gImpl->lock);
        if (gImpl->stop)
            throw std::logic_error("Timer already cancelled.");
        // The key is stored in the task so that cancelCurrent can find the entry later. At clock
        // time 10,000 a delay of 250 gives a due time of 10,250; a delay of 0 is due at once.
        task->gKey = {gImpl->clock->steadyMillis() + delayMs, gImpl->seq++};
        task->gQueuedOn = gImpl;
        gImpl->queue[task->gKey] = task;
        ++gImpl->changes;
    }
    gImpl->cv.notify_all();
}

void qvRealTimer::cancel() {
    // Declared outside the locked block so that the tasks dropped here are released after the
    // lock.
    std::vector<std::shared_ptr<InfTimerTask>> dropped;
    {
        qvLockGuard g(gImpl->lock);
        gImpl->stop = true;
        for (auto& e : gImpl->queue)
            dropped.push_back(std::move(e.second));
        gImpl->queue.clear();
    }
    gImpl->cv.notify_all();
    // Serialises callers, so that two threads cannot both join. The join also waits for a task
    // that is still running.
    qvLockGuard j(gJoinLock);
    if (gThread.joinable()) {
        if (gThread.get_id() == std::this_thread::get_id())
            gThread.detach();
        else
            gThread.join();
    }
}

// ---- task ----

struct InfTimerTask::Parent {
    qvMutex lock;
    std::condition_variable idle;
    InfTimer* timer QV_GUARDED_BY(lock) = nullptr;
    int inFlight QV_GUARDED_BY(lock) = 0;
    std::thread::id firingThread QV_GUARDED_BY(lock);
};

void InfTimerTask::run() {
    const std::shared_ptr<Parent> parent = gParentInfTimer;
    if (!parent)
        return;
    InfTimer* timer;
    {
        qvLockGuard g(parent->lock);
        timer = parent->timer;
        if (!timer)
            return;
        // Counted under the same lock that guards the pointer: the destructor either clears the
        // pointer before this or waits for the call to end.
        ++parent->inFlight;
        parent->firingThread = std::this_thread::get_id();
    }
    // Ends the count even when the callback throws. It touches only the Parent record, since the
    // callback may have destroyed the timer.
    struct Done {
        Parent& p;
        ~Done() {
            {
                qvLockGuard g(p.lock);
                --p.inFlight;
                p.firingThread = std::thread::id();
            }
            p.idle.notify_all();
        }
    } done{*parent};
    timer->run();
}

// ---- target ----

void InfTimerTarget::onRawTimer(int32_t timerID, const std::shared_ptr<InfTimerTask>& task,
                                InfTimer& timer) {
    // Held over both the check and the callback, so code that stops the timer while holding this
    // monitor gets no callback from a firing that has not yet entered it.
    qvRecursiveLock g(gTargetMonitor);
    if (timer.isFiringTimerTaskStillValidAndStop(task))
        onSyncTimer(timerID);
}

// ---- timer ----

namespace {
std::atomic<bool> gCommonPresent{false};

// Built on first use; gCommonPresent lets debugDump report on it without creating it.
std::shared_ptr<qvRealTimer> commonRealTimer() {
    static const qvProcessLifetime<const std::shared_ptr<qvRealTimer>> common(qvBuiltBy, [] {
        auto timer = std::make_shared<qvRealTimer>();
        gCommonPresent.store(true);
        return timer;
    });
    return *common;
}
}  // namespace

InfTimer::InfTimer(int32_t timerID, InfTimerTarget* target, bool useIndependentThread,
                   std::shared_ptr<qvClock> clock)
    : gRealTimer(useIndependentThread ? std::make_shared<qvRealTimer>(std::move(clock))
                                      : commonRealTimer()),
      gUseIndependentThread(useIndependentThread),
      gCallbackObj(target),
      gTimerID(timerID),
      gSelf(std::make_shared<InfTimerTask::Parent>()) {
    gSelf->timer = this;
}

InfTimer::InfTimer(int32_t timerID, InfTimerTarget* target, std::shared_ptr<qvRealTimer> realTimer)
    : gRealTimer(std::move(realTimer)),
      gUseIndependentThread(false),
      gCallbackObj(target),
      gTimerID(timerID),
      gSelf(std::make_shared<InfTimerTask::Parent>()) {
    gSelf->timer = this;
}

InfTimer::~InfTimer() {
    free();
    qvUniqueLock g(gSelf->lock);
    gSelf->timer = nullptr;
    // A timer destroyed from its own callback must not wait for that callback to end. Any other
    // thread waits, and must not hold the target's monitor here, because the call in progress may
    // need it.
    if (gSelf->firingThread != std::this_thread::get_id())
        gSelf->idle.wait(g.native(),
                         [this]() QV_REQUIRES(gSelf->lock) { return gSelf->inFlight == 0; });
}

// The caller holds gMonitor. A task the loop has already taken is no longer in the queue, so for
// it only the reference is dropped.
void InfTimer::cancelCurrent() {
    if (!gCurrTimerTask)
        return;
    if (auto impl = gCurrTimerTask->gQueuedOn.lock()) {
        qvLockGuard g(impl->lock);
        auto it = impl->queue.find(gCurrTimerTask->gKey);
        if (it != impl->queue.end() && it->second == gCurrTimerTask) {
            impl->queue.erase(it);
            // No wake-up is sent: removing an entry cannot make the next one due earlier, so the
            // loop may sleep until the old time and then look again.
            ++impl->changes;
        }
    }
    gCurrTimerTask.reset();
}

void InfTimer::stopTimer() {
    qvRecursiveLock g(gMonitor);
    cancelCurrent();
}

void InfTimer::fireAfter(int32_t delayMs) {
    qvRecursiveLock g(gMonitor);
    // At most one request is pending, so a new one replaces the old: fireAfter(500) followed by
    // fireAfter(200) leaves only the second in the queue.
    cancelCurrent();
    if (!gRealTimer)
        throw std::logic_error("Timer already cancelled.");
    gCurrTimerTask = std::make_shared<InfTimerTask>(gSelf);
    gRealTimer->schedule(gCurrTimerTask, delayMs);
}

bool InfTimer::isFiringTimerTaskStillValidAndStop(const std::shared_ptr<InfTimerTask>& task) {
    qvRecursiveLock g(gMonitor);
    if (task && task == gCurrTimerTask) {
        // Cleared before the callback, so that a fireAfter made inside onSyncTimer sets up a new
        // task that stays pending.
        cancelCurrent();
        return true;
    }
    return false;
}

void InfTimer::run() {
    std::shared_ptr<InfTimerTask> current;
    {
        qvRecursiveLock g(gMonitor);
        // The monitor is released before the target is called, because onRawTimer takes the
        // target's monitor first and this one second.
        current = gCurrTimerTask;
    }
    if (current && gCallbackObj)
        gCallbackObj->onRawTimer(gTimerID, current, *this);
}

void InfTimer::free() {
    try {
        std::shared_ptr<qvRealTimer> own;
        {
            qvRecursiveLock g(gMonitor);
            cancelCurrent();
            // Moved out under the monitor but cancelled after it is released, since cancel joins a
            // thread whose callback may be waiting for this monitor. A second free finds nothing
            // left to cancel, and a later fireAfter throws.
            own = std::move(gRealTimer);
            gRealTimer.reset();
        }
        if (own && gUseIndependentThread)
            own->cancel();
    } catch (...) {
        qorvelComn::ierr("Error freeing timer, ignoring", std::current_exception());
    }
}

std::string InfTimer::debugDump() {
    qvRecursiveLock g(gMonitor);
    std::string out =
        gCommonPresent.load() ? "gCommonRealTimer present\n" : "gCommonRealTimer null\n";
    out += gRealTimer ? "gRealTimer present\n" : "gRealTimer null\n";
    out += gCurrTimerTask ? "gCurrTimerTask present\n" : "gCurrTimerTask null\n";
    return out;
}

}  // namespace qorvel::commons
