#include "commons/fw/fwRunner.h"

#include "commons/fw/fwPage.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadNames.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

namespace {

// Threads for background pages: a page gets an idle thread when there is one, else a new
// one, so a long page never waits for another, and a short one skips the thread start. Idle
// threads beyond kMaxIdle end (why: a burst must not leave hundreds of stacks behind).
class RunnerThreads {
public:
    static constexpr size_t kMaxIdle = 32;

    void run(std::function<void()> job) {
        bool queued = false;
        {
            commons::qvLockGuard guard(gLock);
            if (gIdle > gJobs.size()) {
                gJobs.push_back(std::move(job));
                queued = true;
            }
        }
        // Woken after the unlock, the idle thread does not go back to sleep on the lock.
        if (queued) {
            gWake.notify_one();
            return;
        }
        std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
    }

private:
    void work(std::function<void()> job) {
        for (;;) {
            job();
            job = nullptr;
            commons::qvUniqueLock lock(gLock);
            if (gIdle >= kMaxIdle)
                return;
            ++gIdle;
            gWake.wait(lock.native(),
                       [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return !gJobs.empty(); });
            --gIdle;
            job = std::move(gJobs.front());
            gJobs.pop_front();
        }
    }

    commons::qvMutex gLock;
    std::condition_variable gWake;
    std::deque<std::function<void()>> gJobs QV_GUARDED_BY(gLock);
    size_t gIdle QV_GUARDED_BY(gLock) = 0;
};

RunnerThreads& runnerThreads() {
    return commons::qvSingleton<RunnerThreads>();
}

}  // namespace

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
    gThreadCompleted.store(false);
    // Started without this runner's lock held: a short page completes (which takes the lock)
    // without waiting for this thread to begin its wait. The wait's predicate sees a
    // completion that came first.
    runnerThreads().run([self = shared_from_this()] {
        std::string name = "fwRunner_" + self->gSourcePageName;
        commons::setCurrentThreadName(name);
        try {
            self->run();
        } catch (...) {
            qc::ierr("fwRunner: the runner thread failed", std::current_exception());
        }
        commons::setCurrentThreadName("fwRunnerIdle");
    });
    const int32_t waitMs = fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS.load();
    if (waitMs < 0)
        throw std::invalid_argument("fwRunner: negative wait " + std::to_string(waitMs));
    auto done = [this] { return gThreadCompleted.load(); };
    commons::qvUniqueLock lock(gLock);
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
    commons::qvLockGuard guard(gLock);
    gProgressTracker = std::move(tracker);
    return raw;
}

}  // namespace qorvel::fw
