// The instant of one clock pass broken down into the default zone's calendar fields (months
// 1-12, weekdays 1 = Sunday to 7 = Saturday), made once per pass by the clock thread and
// handed to every schedule time of the pass.
//
// Fields are fixed at construction and may be read from any thread. scheduledInstant keeps
// scratch state: one thread at a time (the clock thread, under the scheduler lock).
#pragma once

#include "commons/scheduler/qvSchedulerComn.h"

#include <cstdint>
#include <memory>

namespace qorvel::scheduler {

class qvSchedulerBrokenTime {
public:
    explicit qvSchedulerBrokenTime(const Date& instant);
    ~qvSchedulerBrokenTime();
    qvSchedulerBrokenTime(const qvSchedulerBrokenTime&) = delete;
    qvSchedulerBrokenTime& operator=(const qvSchedulerBrokenTime&) = delete;

    const Date gDate;
    const int32_t gDay;
    const int32_t gMonth;
    const int32_t gYear;
    const int32_t gHours;
    const int32_t gMins;
    const int32_t gSecs;
    const int32_t gDayOfWeek;
    const int64_t gMilliseconds;

    [[nodiscard]] bool isFri() const { return gDayOfWeek == 6; }
    [[nodiscard]] bool isMon() const { return gDayOfWeek == 2; }
    [[nodiscard]] bool isSat() const { return gDayOfWeek == 7; }
    [[nodiscard]] bool isSun() const { return gDayOfWeek == 1; }
    [[nodiscard]] bool isThu() const { return gDayOfWeek == 5; }
    [[nodiscard]] bool isTue() const { return gDayOfWeek == 3; }
    [[nodiscard]] bool isWed() const { return gDayOfWeek == 4; }

    // qvSchedulerComn::EncodeDateTime(gYear, gMonth, day, hours, minutes, 0), answered from the
    // zone's offsets around this pass (a few days with at most one change), else with this
    // pass's calendar.
    [[nodiscard]] int64_t scheduledInstant(int32_t day, int32_t hours, int32_t minutes) const;

private:
    qvSchedulerBrokenTime(const Date& instant, std::unique_ptr<icu::Calendar> cal);
    void prepareOffsetWindow() const;

    std::unique_ptr<icu::Calendar> gCal;
    // Within [gWindowFrom, gWindowTo) the zone changes its offset at most once, at
    // gTransition (from gOffsetBefore to gOffsetAfter); without a change both offsets are equal
    // and gTransition lies beyond the window.
    mutable bool gWindowReady = false;
    mutable int64_t gWindowFrom = 0;
    mutable int64_t gWindowTo = 0;
    mutable int64_t gTransition = 0;
    mutable int64_t gOffsetBefore = 0;
    mutable int64_t gOffsetAfter = 0;
};

}  // namespace qorvel::scheduler
