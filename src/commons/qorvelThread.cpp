/*
 * Repeats a task on one thread and ends it on request. startThread launches run, which alternates
 * doThreadTask with a pause on gCv until gHaveToShutdown is set. Each waker raises gWakeups under
 * gMonitor, and a pause ends when that number differs from the one noted at its start, so a
 * spurious wake-up does not end it. Stopping sets the flag before waking, since the loop could
 * otherwise pause again.
 */
#include "commons/qorvelThread.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadNames.h"

#include <stdexcept>

namespace qorvel::commons {

qorvelThread::qorvelThread(std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()) {}

qorvelThread::~qorvelThread() {
    gHaveToShutdown.store(true);
    wakeUpThread();
    qvLockGuard j(gJoinLock);
    if (gThread.joinable()) {
        // A thread cannot join itself, so a worker destroyed from its own task is detached.
        if (gThread.get_id() == std::this_thread::get_id())
            gThread.detach();
        else
            gThread.join();
    }
}

void qorvelThread::startThread(bool isDaemon, bool sleepFirst, int64_t rerunTime) {
    gSleepFirst = sleepFirst;
    gRerunTime = rerunTime;
    gIsDaemon = isDaemon;
    gName = nextDefaultThreadName();
    qvLockGuard j(gJoinLock);
    gThread = std::thread([this] {
        setCurrentThreadName(gName);
        try {
            run();
        } catch (...) {
            qorvelComn::showInternalError("Worker " + gName + " ended by a failure",
                                          std::current_exception());
        }
    });
}

void qorvelThread::run() {
    // The destructor also runs when doThreadTask throws, so shutdownAndWaitTillDown is released
    // after a failure too.
    struct MarkDown {
        qorvelThread* self;
        ~MarkDown() {
            {
                qvLockGuard g(self->gMonitor);
                self->gThreadHasShutdown.store(true);
                ++self->gWakeups;
            }
            self->gCv.notify_all();
        }
    } markDown{this};
    while (!gHaveToShutdown.load()) {
        if (!gSleepFirst)
            doThreadTask();
        {
            qvUniqueLock g(gMonitor);
            if (gRerunTime < 0)
                throw std::invalid_argument("timeout value is negative");
            const uint64_t seen = gWakeups;
            // Runs inside the waits, with gMonitor held.
            auto woken = [this, seen]() QV_REQUIRES(gMonitor) {
                return gWakeups != seen || gHaveToShutdown.load();
            };
            if (gRerunTime == 0)
                gClock->wait(gCv, g.native(), woken);
            else
                gClock->waitFor(gCv, g.native(), gRerunTime, woken);
        }
        // Runs even when a shutdown ended the pause, so a sleep-first worker does one last cycle.
        if (gSleepFirst)
            doThreadTask();
    }
}

void qorvelThread::shutdown() {
    gHaveToShutdown.store(true);
    {
        qvLockGuard g(gMonitor);
        ++gWakeups;
    }
    gCv.notify_one();
}

void qorvelThread::shutdownAndWaitTillDown() {
    gHaveToShutdown.store(true);
    std::thread::id worker;
    {
        qvLockGuard j(gJoinLock);
        worker = gThread.get_id();
    }
    // Without a thread there is nothing to wait for, and a task that calls this on its own worker
    // would wait for itself.
    if (worker == std::thread::id() || worker == std::this_thread::get_id())
        return;
    {
        qvUniqueLock g(gMonitor);
        // Repeats the wake-up after each wait of up to 3000 ms until MarkDown has set the flag.
        while (!gThreadHasShutdown.load()) {
            ++gWakeups;
            gCv.notify_all();
            gClock->waitFor(gCv, g.native(), 3000, [this] { return gThreadHasShutdown.load(); });
        }
    }
    qvLockGuard j(gJoinLock);
    if (gThread.joinable())
        gThread.join();
}

void qorvelThread::wakeUpThread() {
    {
        qvLockGuard g(gMonitor);
        ++gWakeups;
    }
    gCv.notify_all();
}

}  // namespace qorvel::commons
