/*
 * Holds a task's schedule times and takes a firing from the due check to its completion. A clock
 * pass picks the first due time, puts a runner in the gRunner slot and starts it; while the slot
 * is filled, later passes skip the task. The completion call records or postpones the firing time,
 * then empties the slot. Times and slot are reached under the scheduler's lock.
 */
#include "commons/scheduler/qvSchedulerDTask.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/scheduler/qvSchedulerBrokenTime.h"

#include <stdexcept>

namespace qorvel::scheduler {

qvSchedulerDTask::qvSchedulerDTask(std::string name, std::shared_ptr<qvSchedulerRunnableTask> body)
    : gName(std::move(name)), gRunnableTask(std::move(body)), gOnProcessScheduler(true) {}

qvSchedulerDTask::qvSchedulerDTask(std::string name, std::shared_ptr<qvSchedulerRunnableTask> body,
                                   const std::shared_ptr<qvScheduler>& scheduler)
    : gName(std::move(name)),
      gRunnableTask(std::move(body)),
      gScheduler(scheduler),
      gOnProcessScheduler(false) {
    if (!scheduler)
        throw std::invalid_argument("qvSchedulerDTask: no scheduler");
}

std::shared_ptr<qvScheduler> qvSchedulerDTask::getScheduler() const {
    // The flag tells a task on the process-wide scheduler from one whose own scheduler is gone;
    // the weak pointer yields null in both cases.
    if (gOnProcessScheduler)
        return qvScheduler::getObj();
    std::shared_ptr<qvScheduler> s = gScheduler.lock();
    if (!s)
        throw std::logic_error("The scheduler of task " + gName + " no longer exists");
    return s;
}

bool qvSchedulerDTask::usesScheduler(const qvScheduler& scheduler) const {
    return getScheduler().get() == &scheduler;
}

void qvSchedulerDTask::addTime(const std::shared_ptr<qvSchedulerDTime>& time) {
    if (!time)
        throw std::invalid_argument("qvSchedulerDTask.addTime: no time");
    // Declared before the guard, so the lock is released before this reference to the scheduler is
    // dropped.
    const std::shared_ptr<qvScheduler> scheduler = getScheduler();
    qvSchedulerLockGuard guard(scheduler->lock());
    // This may throw, so it comes before the binding and the append. Under the lock, no clock pass
    // sees the time without its stored last run.
    time->setLastRunTimeOnInit(scheduler->getPersistentLastRunTime(gName, time->getName()));
    time->gScheduler = scheduler;
    timesLocked(*scheduler).push_back(time);
}

int32_t qvSchedulerDTask::getNoOfTimes() const {
    const std::shared_ptr<qvScheduler> scheduler = getScheduler();
    qvSchedulerLockGuard guard(scheduler->lock());
    return static_cast<int32_t>(timesLocked(*scheduler).size());
}

bool qvSchedulerDTask::isFiring() const {
    const std::shared_ptr<qvScheduler> scheduler = getScheduler();
    qvSchedulerLockGuard guard(scheduler->lock());
    return runnerLocked(*scheduler) != nullptr;
}

void qvSchedulerDTask::runIfScheduled(const std::shared_ptr<const qvSchedulerBrokenTime>& now) {
    const std::shared_ptr<qvScheduler> scheduler = getScheduler();
    qvSchedulerLockGuard guard(scheduler->lock());
    runIfScheduledLocked(*scheduler, now);
}

void qvSchedulerDTask::runIfScheduledLocked(
    qvScheduler& scheduler, const std::shared_ptr<const qvSchedulerBrokenTime>& now) {
    // A reference to the slot itself, so the assignment below is what marks the task as firing.
    std::shared_ptr<qvSchedulerTaskRunner>& runner = runnerLocked(scheduler);
    if (runner)
        return;
    for (const auto& time : timesLocked(scheduler)) {
        // List order decides: with two times due, the first fires and the second is not even asked
        // until a pass after the slot is free.
        if (time->dueLocked(*now)) {
            runner = std::make_shared<qvSchedulerTaskRunner>(scheduler, shared_from_this(), time,
                                                             now, gRunnableTask);
            scheduler.startRunner(runner);
            return;
        }
    }
}

void qvSchedulerDTask::registerThatTaskRunHasCompleted(
    const qvSchedulerTaskRunner& runner, const std::shared_ptr<qvSchedulerDTime>& firingTime,
    const qvSchedulerBrokenTime& currTime, const std::shared_ptr<qvSchedulerRunResult>& result) {
    registerCompletion(*getScheduler(), runner, firingTime, currTime, result);
}

void qvSchedulerDTask::registerCompletion(qvScheduler& scheduler,
                                          const qvSchedulerTaskRunner& runner,
                                          const std::shared_ptr<qvSchedulerDTime>& firingTime,
                                          const qvSchedulerBrokenTime& currTime,
                                          const std::shared_ptr<qvSchedulerRunResult>& result) {
    // recordFire takes this lock again on the same thread, so the lock must be re-entrant.
    qvSchedulerLockGuard guard(scheduler.lock());
    std::shared_ptr<qvSchedulerTaskRunner>& slot = runnerLocked(scheduler);
    if (slot.get() != &runner)
        commons::qorvelComn::showInternalWarning(
            "gRunner was not the same as parunner in registerThatTaskRunHasCompleted");
    // The slot is released whatever the storage does: one left set keeps the task from ever
    // firing again. A failure still reaches the runner, which reports it.
    const auto releaseSlot = [&] {
        if (slot) {
            slot.reset();
            scheduler.firingRegistered();
        }
    };
    try {
        // A null result casts to null and counts as a normal run. The time recorded is that of the
        // pass: for a body started by the 10:00 pass and finished at 10:07, the last run is 10:00.
        if (const auto* postponed =
                dynamic_cast<const qvSchedulerRunResult_Postpone*>(result.get()))
            firingTime->postpone(*postponed, currTime);
        else
            firingTime->recordFire(scheduler, currTime.gDate, gName);
    } catch (...) {
        releaseSlot();
        throw;
    }
    releaseSlot();
}

}  // namespace qorvel::scheduler
