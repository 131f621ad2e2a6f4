// A schedule time: the abstract base of the six schedule kinds. It owns the time's name, its
// last-run time and its postponement; each kind decides only whether it is due now
// (hasToRunNow).
//
// The last-run time and the postponement change under the scheduler lock and may be read
// from any thread. A time belongs to one task; addTime binds it to that task's scheduler.
#pragma once

#include "commons/scheduler/qvSchedulerComn.h"
#include "commons/scheduler/qvSchedulerRunResult.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qorvel::scheduler {

class qvScheduler;
class qvSchedulerBrokenTime;

class qvSchedulerDTime {
public:
    explicit qvSchedulerDTime(std::string name);
    virtual ~qvSchedulerDTime() = default;
    qvSchedulerDTime(const qvSchedulerDTime&) = delete;
    qvSchedulerDTime& operator=(const qvSchedulerDTime&) = delete;

    [[nodiscard]] Date getLastRunTime() const { return Date(gLastRunTime.load()); }
    [[nodiscard]] const std::string& getName() const { return gName; }
    // The kind's due rule. Called on the clock thread under the scheduler lock, only while the
    // time is not postponed and its task is idle; it must not block, take locks or change the
    // scheduler's state.
    [[nodiscard]] virtual bool hasToRunNow(const qvSchedulerBrokenTime& now) = 0;
    // Not postponed at now, and hasToRunNow. Takes the lock of the time's scheduler.
    [[nodiscard]] bool hasToRunNow_Ancestor(const qvSchedulerBrokenTime& now,
                                            const std::string& taskName);
    // A postponement by seconds keeps the time quiet until the firing pass plus gSecs; a plain
    // one changes nothing. The last-run time stays. The caller holds the lock.
    void postpone(const qvSchedulerRunResult_Postpone& result, const qvSchedulerBrokenTime& now);
    // Sets the last-run time and stores it through the time's scheduler (the process-wide one
    // for a time not added to a task).
    void setLastRunTimeOnFire(const Date& lastRun, const std::string& taskName);
    // Sets the last-run time only.
    void setLastRunTimeOnInit(const Date& lastRun) { gLastRunTime.store(lastRun.getTime()); }
    // The instant at or before which the time is not due (0 when never postponed).
    [[nodiscard]] int64_t getPostponedTimeMS() const { return gPostponedTimeMS.load(); }

private:
    friend class qvSchedulerDTask;
    // hasToRunNow_Ancestor for a caller that holds the lock.
    [[nodiscard]] bool dueLocked(const qvSchedulerBrokenTime& now);
    void recordFire(qvScheduler& scheduler, const Date& lastRun, const std::string& taskName);

    std::atomic<int64_t> gLastRunTime{0};
    const std::string gName;
    std::atomic<int64_t> gPostponedTimeMS{0};
    // Set by addTime before the time is in its task's list; read without the lock after that.
    std::weak_ptr<qvScheduler> gScheduler;
};

}  // namespace qorvel::scheduler
