// The task scheduler: a list of scheduled tasks (qvSchedulerDTask) and one clock thread that,
// pass after pass, breaks the current time down (qvSchedulerBrokenTime) and offers it to every
// task in list order. A task that falls due runs its body (qvSchedulerRunnableTask) on a
// runner thread of its own (qvSchedulerTaskRunner); the run is then recorded or postponed,
// and last-run times go through a pluggable storage (qvSchedulerStorage).
//
// Clock modes, fixed when the scheduler is created: real time (a pass every 10,000 ms of the
// clock) and fast-forward (a simulated time that starts at the clock's wall time and moves 20
// seconds per pass, with a pause of the clock's time between passes).
//
// Threading: one re-entrant scheduler lock per scheduler guards the task list, every task's
// runner slot and times, every time's last-run and postponement, and every storage call. The
// clock thread holds it for a whole pass and gives it up only while it waits. Task bodies run
// on their runner threads without it. Public operations may be called from any thread.
//
// Lifetimes: getObj's instance lives for the whole process (its threads never keep the process
// alive and are never joined). A scheduler from create is owned by its shared pointers; the last
// owner's release shuts it down and joins the clock thread and every runner (a body still
// running is waited for), so it must not be released by one of its own task bodies.
#pragma once

#include "commons/qvClock.h"
#include "commons/scheduler/qvSchedulerComn.h"
#include "commons/scheduler/qvSchedulerLock.h"
#include "commons/scheduler/qvSchedulerRunResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qorvel::scheduler {

class qvScheduler;
class qvSchedulerBrokenTime;
class qvSchedulerDTask;
class qvSchedulerDTime;

// A task body. Called on the task's runner thread, without the scheduler lock. A null result
// records the run; an exception is reported by the runner and also records it.
class qvSchedulerRunnableTask {
public:
    virtual ~qvSchedulerRunnableTask() = default;
    virtual std::shared_ptr<qvSchedulerRunResult> run(qvSchedulerDTask& task,
                                                      qvSchedulerDTime& time) = 0;
};

// Last-run storage. Called only under the scheduler lock, so it needs no lock of its own.
class qvSchedulerStorage {
public:
    virtual ~qvSchedulerStorage() = default;
    // A date for every pair.
    virtual Date getPersistentLastRunTime(const std::string& taskName,
                                          const std::string& timeName) = 0;
    virtual void setPersistentLastRunTime(const std::string& taskName, const std::string& timeName,
                                          const Date& lastRun) = 0;
};

struct qvSchedulerOptions {
    bool fastForward = false;
    // Pause between fast-forward passes, in the clock's milliseconds.
    int64_t fastForwardPauseMs = 5;
};

// One firing of a task: calls the body on a thread of its own, then registers the completion
// with the task. Owned by its scheduler, which joins its thread.
class qvSchedulerTaskRunner {
public:
    qvSchedulerTaskRunner(qvScheduler& scheduler, std::shared_ptr<qvSchedulerDTask> parent,
                          std::shared_ptr<qvSchedulerDTime> firingTime,
                          std::shared_ptr<const qvSchedulerBrokenTime> currTime,
                          std::shared_ptr<qvSchedulerRunnableTask> runnableTask);
    qvSchedulerTaskRunner(const qvSchedulerTaskRunner&) = delete;
    qvSchedulerTaskRunner& operator=(const qvSchedulerTaskRunner&) = delete;

    // The thread body: the body's run, then the completion step (which takes the lock).
    void run();

private:
    friend class qvScheduler;
    void start();
    [[nodiscard]] bool hasEnded() const { return gEnded.load(); }
    void join();

    qvScheduler& gScheduler;
    const std::shared_ptr<qvSchedulerDTask> gParent;
    const std::shared_ptr<qvSchedulerDTime> gFiringTime;
    const std::shared_ptr<const qvSchedulerBrokenTime> gCurrTime;
    const std::shared_ptr<qvSchedulerRunnableTask> gRunnableTask;
    std::thread gThread;
    std::atomic<bool> gEnded{false};
};

class qvScheduler final {
public:
    // The process-wide scheduler on the system clock, created on first use (real time).
    static const std::shared_ptr<qvScheduler>& getObj();
    // The same; the options count only when this call creates the instance.
    static const std::shared_ptr<qvScheduler>& getObj(const qvSchedulerOptions& optionsIfCreated);
    // A scheduler of its own on the given clock; its clock thread starts at once.
    [[nodiscard]] static std::shared_ptr<qvScheduler> create(
        std::shared_ptr<commons::qvClock> clock, qvSchedulerOptions options = {});
    ~qvScheduler();
    qvScheduler(const qvScheduler&) = delete;
    qvScheduler& operator=(const qvScheduler&) = delete;

    // Appends the task (duplicates allowed). The task must use this scheduler.
    void addTask(const std::shared_ptr<qvSchedulerDTask>& task);
    [[nodiscard]] int32_t getNoOfTasks() const;
    // Throws qorvelError "qvScheduler Storage not initialized" without a storage.
    [[nodiscard]] Date getPersistentLastRunTime(const std::string& taskName,
                                                const std::string& timeName);
    // Throws std::out_of_range for an index outside 0 … count - 1.
    [[nodiscard]] std::shared_ptr<qvSchedulerDTask> getTask(int32_t index) const;
    // Replaces any earlier storage.
    void initStorage(std::shared_ptr<qvSchedulerStorage> storage);
    // The first occurrence of that very task, if any.
    void removeTask(const std::shared_ptr<qvSchedulerDTask>& task);
    // The first task of that name (case-sensitive), if any.
    void removeTask(const std::string& taskName);
    void setPersistentLastRunTime(const std::string& taskName, const std::string& timeName,
                                  const Date& lastRun);
    // The clock loop ends after its current wait; no later pass runs. Never waits.
    void shutdown();

    [[nodiscard]] bool isFastForward() const { return gOptions.fastForward; }
    // The simulated time of the fast-forward mode (read without racing the clock thread).
    // Throws qorvelError in real time, where there is none.
    [[nodiscard]] Date getFakeTime() const;
    // Tasks whose firing has started and not yet been registered as complete.
    [[nodiscard]] int32_t getNoOfFiringsInProgress() const { return gFiringsInProgress.load(); }

    // ---- for the scheduler's own classes ----
    qvSchedulerLock& lock() const QV_RETURN_CAPABILITY(gLock) { return gLock; }
    commons::qvClock& clock() const { return *gClock; }

    static constexpr int64_t kRealTimePassMs = 10'000;
    static constexpr int64_t kFastForwardStepMs = 20'000;

private:
    friend class qvSchedulerDTask;
    qvScheduler(std::shared_ptr<commons::qvClock> clock, qvSchedulerOptions options);
    void run();
    void run_RealTime();
    void run_FakeTime();
    void runPass(int64_t nowMs) QV_REQUIRES(gLock);
    [[nodiscard]] std::shared_ptr<qvSchedulerDTask> getTaskForTaskName(
        const std::string& taskName, commons::ByRefInt* index) const QV_REQUIRES(gLock);
    void startRunner(const std::shared_ptr<qvSchedulerTaskRunner>& runner) QV_REQUIRES(gLock);
    void firingRegistered() { gFiringsInProgress.fetch_sub(1); }
    void reapEndedRunners() QV_REQUIRES(gLock);
    qvSchedulerStorage& storage() QV_REQUIRES(gLock);

    const std::shared_ptr<commons::qvClock> gClock;
    const qvSchedulerOptions gOptions;
    mutable qvSchedulerLock gLock;
    // Signalled only by the destructor: every other wait lasts its full time.
    std::condition_variable gWakeUp;
    std::vector<std::shared_ptr<qvSchedulerDTask>> gTasksOL QV_GUARDED_BY(gLock);
    std::shared_ptr<qvSchedulerStorage> gStorage QV_GUARDED_BY(gLock);
    std::vector<std::shared_ptr<qvSchedulerTaskRunner>> gRunners QV_GUARDED_BY(gLock);
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gDestroying{false};
    std::atomic<int64_t> gFakeTimeMs;
    std::atomic<int32_t> gFiringsInProgress{0};
    std::thread gTimeCheckThread;
};

}  // namespace qorvel::scheduler
