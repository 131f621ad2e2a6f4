/*
 * Takes a watched thread from construction to its end. The start method launches a detached system
 * thread; run then wraps the subclass's work, records the outcome in atomic flags and wakes those
 * blocked in waitForEnd. No state code is stored: getThreadStateAsCode derives it from the flags,
 * so the order in which run sets them matters. After a clean end run takes the thread out of the
 * registry, while after an exception it leaves it there, so the status rows go on showing code 4.
 */
#include "commons/monitorablethread/qvMonitorableThread.h"

#include "commons/monitorablethread/qvMonitorableThreads.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadNames.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qorvel::monitorablethread {

namespace qc = commons::qorvelComn;

namespace {

std::string nameOrNumbered(std::string name) {
    return name.empty() ? commons::nextDefaultThreadName() : name;
}

}  // namespace

qvMonitorableThread::qvMonitorableThread(int64_t shouldReportEveryMS, std::string name,
                                         std::shared_ptr<commons::qvClock> clock)
    : gName(nameOrNumbered(std::move(name))),
      gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gShouldReportEveryMS(shouldReportEveryMS) {}

void qvMonitorableThread::registerWithRegistry(std::shared_ptr<qvMonitorableThread> thread) {
    qvMonitorableThreads::getObj().registerNewThread(std::move(thread));
}

void qvMonitorableThread::start() {
    // Test and set are one atomic step, so of two threads calling start at once exactly one goes
    // on.
    if (gStartCalled.exchange(true))
        throw std::logic_error("Thread " + gName + " was already started");
    std::thread([self = shared_from_this()] {
        commons::setCurrentThreadName(self->gName);
        self->run();
    }).detach();
}

void qvMonitorableThread::run() {
    // A heartbeat of 0 would pass every silence check at once: the body starts alive.
    reportThreadIsAlive();
    gThreadShutdownCleanly = false;
    gMonitorableThreadHasStarted = true;
    try {
        monitorableRun();
        // Reached only when the work returned without throwing.
        gThreadShutdownCleanly = true;
    } catch (...) {
        qc::ierr("Thread " + gName + " has terminated with error", std::current_exception());
        gThreadShutdownCleanly = false;
    }
    // Set after the clean flag is final: getThreadStateAsCode reads that flag once it sees this
    // one, and in the other order a clean end could briefly show as an error.
    gMonitorableThreadHasShutdown = true;
    if (gThreadShutdownCleanly) {
        try {
            qvMonitorableThreads::getObj().deregisterThread(*this);
        } catch (...) {
            // Nothing may escape a thread body; the diagnostics already said what they could.
        }
    }
    { commons::qvLockGuard g(gEndLock); }
    // Taking gEndLock just before this closes the gap between a waiter's test of the flag and its
    // sleep; without it the wake-up could be lost and the waiter would sleep out its time-out.
    gEndCv.notify_all();
}

// The flag is set before run deregisters the thread, so a true result does not promise that the
// registry has already dropped it.
bool qvMonitorableThread::waitForEnd(int64_t timeoutMs) {
    commons::qvUniqueLock g(gEndLock);
    return gEndCv.wait_for(g.native(), std::chrono::milliseconds(timeoutMs),
                           [this] { return gMonitorableThreadHasShutdown.load(); });
}

int32_t qvMonitorableThread::getThreadStateAsCode() const {
    if (!threadHasStarted())
        return qvMonitorableThreadStatus::NOTSTARTED;
    if (!threadHasShutdown())
        return qvMonitorableThreadStatus::RUNNING;
    if (gThreadShutdownCleanly)
        return qvMonitorableThreadStatus::SHUTDOWNCLEANLY;
    return qvMonitorableThreadStatus::TERMINATEDWITHERROR;
}

std::string qvMonitorableThread::getThreadStateAsString() const {
    switch (getThreadStateAsCode()) {
        case qvMonitorableThreadStatus::NOTSTARTED:
            return "Not started";
        case qvMonitorableThreadStatus::RUNNING:
            return "Running";
        case qvMonitorableThreadStatus::SHUTDOWNCLEANLY:
            return "Complete cleanly";
        case qvMonitorableThreadStatus::TERMINATEDWITHERROR:
            return "Terminated due to error";
        default:
            return "Unknown";
    }
}

std::function<void()> qvMonitorableThreadRunnableExecutor::checked(std::function<void()> target) {
    if (!target)
        throw std::invalid_argument(
            "Target cannot be null for qvMonitorableThreadRunnableExecutor");
    return target;
}

qvMonitorableThreadRunnableExecutor::qvMonitorableThreadRunnableExecutor(
    int64_t shouldReportEveryMS, std::function<void()> target, std::string name,
    std::shared_ptr<commons::qvClock> clock)
    : qvMonitorableThread(shouldReportEveryMS, std::move(name), std::move(clock)),
      gTarget(checked(std::move(target))) {}

void qvMonitorableThreadRunnableExecutor::monitorableRun() {
    gTarget();
}

}  // namespace qorvel::monitorablethread
