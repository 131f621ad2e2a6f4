/*
 * Decides whether a schedule time is due and keeps its last run and postponement. The postponement
 * is tested before the kind's own rule; postpone moves the one value, recordFire the other.
 */
#include "commons/scheduler/qvSchedulerDTime.h"

#include "commons/scheduler/qvScheduler.h"
#include "commons/scheduler/qvSchedulerBrokenTime.h"

namespace qorvel::scheduler {

qvSchedulerDTime::qvSchedulerDTime(std::string name) : gName(std::move(name)) {}

bool qvSchedulerDTime::dueLocked(const qvSchedulerBrokenTime& now) {
    return now.gMilliseconds > gPostponedTimeMS.load(std::memory_order_relaxed) && hasToRunNow(now);
}

bool qvSchedulerDTime::hasToRunNow_Ancestor(const qvSchedulerBrokenTime& now,
                                            const std::string& /*taskName*/) {
    std::shared_ptr<qvScheduler> scheduler = gScheduler.lock();
    if (!scheduler)
        return dueLocked(now);
    qvSchedulerLockGuard guard(scheduler->lock());
    return dueLocked(now);
}

void qvSchedulerDTime::postpone(const qvSchedulerRunResult_Postpone& result,
                                const qvSchedulerBrokenTime& now) {
    // With a pass at 1,000,000 ms and gSecs 30, the limit becomes 1,030,000. Widening before the
    // multiplication keeps long delays from overflowing 32 bits.
    if (const auto* secs = dynamic_cast<const qvSchedulerRunResult_PostponeSecs*>(&result))
        gPostponedTimeMS.store(now.gMilliseconds + int64_t{secs->gSecs} * 1000);
}

void qvSchedulerDTime::recordFire(qvScheduler& scheduler, const Date& lastRun,
                                  const std::string& taskName) {
    qvSchedulerLockGuard guard(scheduler.lock());
    // Set before the storage call, so the new last run stands in memory even if storing it throws.
    gLastRunTime.store(lastRun.getTime());
    scheduler.setPersistentLastRunTime(taskName, gName, lastRun);
}

void qvSchedulerDTime::setLastRunTimeOnFire(const Date& lastRun, const std::string& taskName) {
    std::shared_ptr<qvScheduler> scheduler = gScheduler.lock();
    recordFire(scheduler ? *scheduler : *qvScheduler::getObj(), lastRun, taskName);
}

}  // namespace qorvel::scheduler
