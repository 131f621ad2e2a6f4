// One page request packaged for execution: the page, the request context it writes to, and
// whether it handles its own form coming back (doExit) or is generated again (doRegenerate).
// The runner handler runs it on the request's thread or on a thread of its own ("fwRunner_" +
// page name) and waits a limited time for it; the runner records when it finished and what
// the page raised, and owns the progress tracker the page fills.
//
// Ownership: the runner owns its link; the page is process-wide. A started runner's thread
// holds a shared reference to the runner, so the runner lives until both the thread and the
// handler's list are done with it.
// Threads: the request thread starts and waits; the runner thread runs the page; any request
// thread may read the completion state, the failure and the tracker (atomics or under the
// runner's lock). The link belongs to the runner thread until hasThreadCompleted is true.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwProgressTracker.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace qorvel::fw {

class fwPage;

// Runner ids 1, 2, ... 2147483643, then 1 again.
class fwRunnerIDGenerator {
public:
    [[nodiscard]] static fwRunnerIDGenerator& getObj();
    [[nodiscard]] int32_t getNewRunnerID();
    // Tests only: the next id is value + 1 (after the wrap check).
    void setLastGeneratedRunnerID(int32_t value);

private:
    commons::qvMutex gLock;
    int32_t gLastGeneratedRunnerID QV_GUARDED_BY(gLock) = 0;
};

class fwRunner : public fwLinkRunner, public std::enable_shared_from_this<fwRunner> {
public:
    // A finished runner may be dropped this long after it finished.
    static constexpr int64_t kKeepAfterCompletionMs = 180000;

    fwRunner(std::unique_ptr<fwBrowserLink> link, std::string sourcePageName, fwPage& page,
             bool requestIsFromType,
             std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    ~fwRunner() override;

    // The page run itself (the thread body).
    void run();
    // Runs the page on the calling thread; true after the run.
    bool runJobManually();
    // Starts the thread and waits up to the settings' wait (0: until done); true when the run
    // finished within it. A negative setting throws std::invalid_argument after the start.
    bool startThreadAndWaitToCompleteOrTimeout();
    // Finished more than kKeepAfterCompletionMs ago (wall clock).
    [[nodiscard]] bool isReadyToFree() const;

    [[nodiscard]] fwBrowserLink& getLink() { return *gLink; }
    [[nodiscard]] const std::shared_ptr<ContainerSession>& getCreatorSession() const {
        return gCreatorSession;
    }
    // Null when the page raised nothing; read after hasThreadCompleted.
    [[nodiscard]] std::exception_ptr getExceptionObject() const;
    [[nodiscard]] int32_t getIndexInRunnersList() const { return gIndexInRunnersList.load(); }
    void setIndexInRunnersList(int32_t index) { gIndexInRunnersList.store(index); }
    [[nodiscard]] int32_t getRunnerID() const { return gRunnerID; }
    [[nodiscard]] bool hasThreadCompleted() const { return gThreadCompleted.load(); }
    [[nodiscard]] int64_t getCompletionTimeMillis() const { return gCompletionTimeMillis.load(); }
    [[nodiscard]] const std::string& getSourcePageName() const { return gSourcePageName; }
    // The page it runs (a process-wide page object).
    [[nodiscard]] const fwPage& getSourcePage() const { return gSourceProcObj; }
    // The current tracker, shared with readers on other threads; null before tracking starts.
    [[nodiscard]] std::shared_ptr<fwProgressTracker> getProgressTrackerShared() const {
        commons::qvLockGuard guard(gLock);
        return gProgressTracker;
    }

    // For the page's own thread (through its link): valid until the page starts a new tracker.
    fwLinkProgressTracker* getProgressTracker() override {
        return getProgressTrackerShared().get();
    }
    fwLinkProgressTracker* startProgressTracking(int32_t maxValue) override;

private:
    void recordCompletion();

    const std::unique_ptr<fwBrowserLink> gLink;
    const std::string gSourcePageName;
    fwPage& gSourceProcObj;
    const bool gRequestIsFROMType;
    const std::shared_ptr<commons::qvClock> gClock;
    const std::shared_ptr<ContainerSession> gCreatorSession;
    const int32_t gRunnerID;

    mutable commons::qvMutex gLock;
    std::condition_variable gCompleted;
    std::atomic<bool> gThreadCompleted{false};
    std::atomic<int64_t> gCompletionTimeMillis{0};
    std::exception_ptr gException QV_GUARDED_BY(gLock);
    // Under the lock rather than an atomic shared_ptr, which TSan cannot follow here.
    std::shared_ptr<fwProgressTracker> gProgressTracker QV_GUARDED_BY(gLock);
    std::atomic<int32_t> gIndexInRunnersList{-1};
};

}  // namespace qorvel::fw
