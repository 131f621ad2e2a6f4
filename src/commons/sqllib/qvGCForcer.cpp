/*
 * Runs a memory collector repeatedly on a detached thread until shutdown is requested, the
 * interval setting drops to 0 or less, or the collector throws. create starts the thread, run
 * wraps the loop, and gLock guards the two flags that request the end and report it.
 */
#include "commons/sqllib/qvGCForcer.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <thread>

namespace qorvel::sqllib {

using commons::qvLockGuard;
using commons::qvUniqueLock;

qvGCForcer::qvGCForcer(std::shared_ptr<commons::qvClock> clock, Collector collect)
    : gClock(std::move(clock)),
      gCollect(collect ? std::move(collect) : Collector([] { malloc_trim(0); })) {}

std::shared_ptr<qvGCForcer> qvGCForcer::create(std::shared_ptr<commons::qvClock> clock,
                                               Collector collect) {
    std::shared_ptr<qvGCForcer> forcer(new qvGCForcer(std::move(clock), std::move(collect)));
    // With the interval off no thread starts; setting gEnded here lets waitUntilEnded return true
    // at once instead of timing out.
    if (commons::qorvelSettings::getObj()->gForceGCEveryMS.load() <= 0) {
        qvLockGuard guard(forcer->gLock);
        forcer->gHaveToShutdown = true;
        forcer->gEnded = true;
        return forcer;
    }
    // Daemon thread: it holds the object and ends with the process or after shutdown.
    std::thread([self = forcer] { self->run(); }).detach();
    return forcer;
}

void qvGCForcer::shutdown() {
    qvLockGuard guard(gLock);
    gHaveToShutdown = true;
}

bool qvGCForcer::hasEnded() {
    qvLockGuard guard(gLock);
    return gEnded;
}

bool qvGCForcer::waitUntilEnded(int64_t timeoutMs) {
    qvUniqueLock lock(gLock);
    return gWake.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                          [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gEnded; });
}

void qvGCForcer::run() {
    pthread_setname_np(pthread_self(), "qvGCForcer");
    // An exception leaving a thread function would terminate the process; caught here, it ends
    // only the loop.
    try {
        doProcessingLoop();
    } catch (const std::exception& e) {
        commons::qorvelComn::showInternalError("Error in the memory collection thread", e);
    } catch (...) {
        commons::qorvelComn::showInternalError("Unknown error in the memory collection thread");
    }
    qvLockGuard guard(gLock);
    gEnded = true;
    gWake.notify_all();
}

void qvGCForcer::doProcessingLoop() {
    qvUniqueLock lock(gLock);
    while (!gHaveToShutdown) {
        // Runs with gLock held, so shutdown and hasEnded block until the collector returns; the
        // collector must not call them.
        gCollect();
        // Read anew each round: a changed interval applies from the next wait, and 0 ends the
        // thread.
        int32_t interval = commons::qorvelSettings::getObj()->gForceGCEveryMS.load();
        if (interval > 0) {
            // Nothing wakes this wait: shutdown takes effect when it has run out.
            gClock->waitFor(gWake, lock.native(), interval, [] { return false; });
        } else {
            gHaveToShutdown = true;
        }
    }
}

}  // namespace qorvel::sqllib
