// A scheduled task: a name, a body and an ordered list of schedule times. At each clock pass the
// task fires its first due time on a runner thread; when the body returns, the run is recorded
// as the time's last run or the time is postponed, as the body's result asks. At most one
// firing per task is in progress at a time.
//
// A task uses one scheduler: the process-wide one, or the one given at construction. Its state
// is under that scheduler's lock (its accessors require it); its operations may be called from
// any thread.
#pragma once

#include "commons/scheduler/qvScheduler.h"
#include "commons/scheduler/qvSchedulerDTime.h"

#include <cassert>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::scheduler {

class qvSchedulerDTask : public std::enable_shared_from_this<qvSchedulerDTask> {
public:
    // On the process-wide scheduler.
    qvSchedulerDTask(std::string name, std::shared_ptr<qvSchedulerRunnableTask> body);
    // On the given scheduler (held weakly: the scheduler owns its tasks).
    qvSchedulerDTask(std::string name, std::shared_ptr<qvSchedulerRunnableTask> body,
                     const std::shared_ptr<qvScheduler>& scheduler);
    qvSchedulerDTask(const qvSchedulerDTask&) = delete;
    qvSchedulerDTask& operator=(const qvSchedulerDTask&) = delete;

    // Reads the time's stored last run, then appends the time. Throws qorvelError "qvScheduler
    // Storage not initialized" without a storage (the time is then not added).
    void addTime(const std::shared_ptr<qvSchedulerDTime>& time);
    [[nodiscard]] const std::string& getName() const { return gName; }
    // Called by the runner when the body has returned: records the run or postpones the time,
    // then lets the task fire again.
    void registerThatTaskRunHasCompleted(const qvSchedulerTaskRunner& runner,
                                         const std::shared_ptr<qvSchedulerDTime>& firingTime,
                                         const qvSchedulerBrokenTime& currTime,
                                         const std::shared_ptr<qvSchedulerRunResult>& result);
    // Fires the first due time unless a firing is in progress.
    void runIfScheduled(const std::shared_ptr<const qvSchedulerBrokenTime>& now);

    [[nodiscard]] int32_t getNoOfTimes() const;
    [[nodiscard]] bool isFiring() const;
    // The scheduler this task uses; throws std::logic_error when it no longer exists.
    [[nodiscard]] std::shared_ptr<qvScheduler> getScheduler() const;

private:
    friend class qvScheduler;
    friend class qvSchedulerTaskRunner;
    void runIfScheduledLocked(qvScheduler& scheduler,
                              const std::shared_ptr<const qvSchedulerBrokenTime>& now)
        QV_REQUIRES(scheduler.lock());
    void registerCompletion(qvScheduler& scheduler, const qvSchedulerTaskRunner& runner,
                            const std::shared_ptr<qvSchedulerDTime>& firingTime,
                            const qvSchedulerBrokenTime& currTime,
                            const std::shared_ptr<qvSchedulerRunResult>& result);
    [[nodiscard]] bool usesScheduler(const qvScheduler& scheduler) const;

    const std::string gName;
    const std::shared_ptr<qvSchedulerRunnableTask> gRunnableTask;
    // The state is guarded by the lock of the scheduler this task uses (getScheduler(), named
    // in the fields' annotations). Code that holds the lock of a scheduler it was handed reaches
    // the state through these accessors, which tell the lock analysis that it is the same lock.
    std::vector<std::shared_ptr<qvSchedulerDTime>>& timesLocked(const qvScheduler& scheduler)
        QV_REQUIRES(scheduler.lock()) {
        sameLock(scheduler);
        return gTimesOL;
    }
    const std::vector<std::shared_ptr<qvSchedulerDTime>>& timesLocked(
        const qvScheduler& scheduler) const QV_REQUIRES(scheduler.lock()) {
        sameLock(scheduler);
        return gTimesOL;
    }
    std::shared_ptr<qvSchedulerTaskRunner>& runnerLocked(const qvScheduler& scheduler)
        QV_REQUIRES(scheduler.lock()) {
        sameLock(scheduler);
        return gRunner;
    }
    const std::shared_ptr<qvSchedulerTaskRunner>& runnerLocked(const qvScheduler& scheduler) const
        QV_REQUIRES(scheduler.lock()) {
        sameLock(scheduler);
        return gRunner;
    }
    // The caller holds the lock of scheduler, the one this task uses.
    void sameLock(const qvScheduler& scheduler) const QV_REQUIRES(scheduler.lock())
        QV_ASSERT_CAPABILITY(getScheduler()->lock()) {
        assert(usesScheduler(scheduler));
        (void)scheduler;
    }
    std::vector<std::shared_ptr<qvSchedulerDTime>> gTimesOL QV_GUARDED_BY(getScheduler()->lock());
    std::shared_ptr<qvSchedulerTaskRunner> gRunner QV_GUARDED_BY(getScheduler()->lock());
    // Empty for the process-wide scheduler.
    const std::weak_ptr<qvScheduler> gScheduler;
    const bool gOnProcessScheduler;
};

}  // namespace qorvel::scheduler
