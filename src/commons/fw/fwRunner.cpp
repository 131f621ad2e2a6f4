#include "commons/fw/fwRunner.h"

#include "commons/fw/fwPage.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

fwRunnerIDGenerator& fwRunnerIDGenerator::getObj() {
    return commons::qvSingleton<fwRunnerIDGenerator>();
}

int32_t fwRunnerIDGenerator::getNewRunnerID() {
    commons::qvLockGuard guard(gLock);
    if (gLastGeneratedRunnerID > 2147483642)
        gLastGeneratedRunnerID = 0;
    return ++gLastGeneratedRunnerID;
}

void fwRunnerIDGenerator::setLastGeneratedRunnerID(int32_t value) {
    commons::qvLockGuard guard(gLock);
    gLastGeneratedRunnerID = value;
}

fwRunner::fwRunner(std::unique_ptr<fwBrowserLink> link, std::string sourcePageName, fwPage& page,
                   bool requestIsFromType, std::shared_ptr<commons::qvClock> clock)
    : gLink(std::move(link)),
      gSourcePageName(std::move(sourcePageName)),
      gSourceProcObj(page),
      gRequestIsFROMType(requestIsFromType),
      gClock(std::move(clock)),
      gCreatorSession(gLink->getSession()),
      gRunnerID(fwRunnerIDGenerator::getObj().getNewRunnerID()) {
    gLink->setRunnerPointer(this);
}

fwRunner::~fwRunner() {
    gLink->setRunnerPointer(nullptr);
}

void fwRunner::run() {
    std::exception_ptr failure;
    try {
        if (gRequestIsFROMType)
            gSourceProcObj.doExit(*gLink);
        else
            gSourceProcObj.doRegenerate(*gLink);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        gLink->getCachedWriter().flush();
    } catch (...) {
        // A flush failure after the page is ignored: the run still counts as completed.
    }
    {
        commons::qvLockGuard guard(gLock);
        gException = failure;
    }
    recordCompletion();
}

void fwRunner::recordCompletion() {
    {
        commons::qvLockGuard guard(gLock);
        gCompletionTimeMillis.store(gClock->currentTimeMillis());
        gThreadCompleted.store(true);
    }
    gCompleted.notify_all();
}

bool fwRunner::runJobManually() {
    gThreadCompleted.store(false);
    run();
    return gThreadCompleted.load();
}

bool fwRunner::startThreadAndWaitToCompleteOrTimeout() {
    commons::qvUniqueLock lock(gLock);
    gThreadCompleted.store(false);
    std::thread([self = shared_from_this()] {
        std::string name = "fwRunner_" + self->gSourcePageName;
        // The kernel keeps 15 bytes of a thread name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            self->run();
        } catch (...) {
            qc::ierr("fwRunner: the runner thread failed", std::current_exception());
        }
    }).detach();
    const int32_t waitMs = fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS.load();
    if (waitMs < 0)
        throw std::invalid_argument("fwRunner: negative wait " + std::to_string(waitMs));
    auto done = [this] { return gThreadCompleted.load(); };
    if (waitMs == 0)
        gClock->wait(gCompleted, lock.native(), done);
    else
        gClock->waitFor(gCompleted, lock.native(), waitMs, done);
    return gThreadCompleted.load();
}

bool fwRunner::isReadyToFree() const {
    if (!gThreadCompleted.load())
        return false;
    return gClock->currentTimeMillis() - gCompletionTimeMillis.load() > kKeepAfterCompletionMs;
}

std::exception_ptr fwRunner::getExceptionObject() const {
    commons::qvLockGuard guard(gLock);
    return gException;
}

fwLinkProgressTracker* fwRunner::startProgressTracking(int32_t maxValue) {
    auto tracker = std::make_shared<fwProgressTracker>(0, maxValue);
    fwLinkProgressTracker* raw = tracker.get();
    gProgressTracker.store(std::move(tracker));
    return raw;
}

}  // namespace qorvel::fw
