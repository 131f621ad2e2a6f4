// The six schedule kinds. Settings are public fields filled after construction (normally
// before the time is added to its task; later changes are made under the scheduler lock).
//
// The date-based kinds fire once on each matching day, at the first pass at or after Hours:Mins
// (time-of-day gate), while the last run lies before that day's scheduled instant (catch-up
// test); a day without such a pass is missed. A Day, Month or Year of 0 never matches.
#pragma once

#include "commons/scheduler/qvSchedulerDTime.h"

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace qorvel::scheduler {

// Due when more than Mins minutes have passed since the last run.
class qvSchedulerDTime_EveryMins : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;

    int32_t Mins = 0;
};

// On the flagged weekdays.
class qvSchedulerDTime_EveryDay : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;

    bool Sun = false;
    bool Mon = false;
    bool Tue = false;
    bool Wed = false;
    bool Thu = false;
    bool Fri = false;
    bool Sat = false;
    int32_t Hours = 0;
    int32_t Mins = 0;
};

// On day Day of every month that has it.
class qvSchedulerDTime_EveryMonth : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;

    int32_t Hours = 0;
    int32_t Mins = 0;
    int32_t Day = 0;
};

// LastButPriorDays days before the last day of the month (0: the last day).
class qvSchedulerDTime_EveryMonthLastDay : public qvSchedulerDTime {
public:
    explicit qvSchedulerDTime_EveryMonthLastDay(std::string name);
    ~qvSchedulerDTime_EveryMonthLastDay() override;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;
    // The last day (28 to 31) of the month of date in the default zone. Uses the scratch
    // calendar: calls on one object must not overlap.
    [[nodiscard]] virtual int32_t getLastDayOfMonth(const Date& date);
    // Whether the month of date has that day; every failure answers false.
    [[nodiscard]] virtual bool isLastDayValid(int32_t day, const Date& date);

    int32_t Hours = 0;
    int32_t Mins = 0;
    int32_t LastButPriorDays = 0;

private:
    std::unique_ptr<icu::Calendar> gCal;
};

// On Day of Month every year.
class qvSchedulerDTime_EveryYear : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;

    int32_t Hours = 0;
    int32_t Mins = 0;
    int32_t Day = 0;
    int32_t Month = 0;
};

// Once, on Day of Month of Year.
class qvSchedulerDTime_OneTime : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    [[nodiscard]] bool hasToRunNow(const qvSchedulerBrokenTime& now) override;

    int32_t Hours = 0;
    int32_t Mins = 0;
    int32_t Day = 0;
    int32_t Month = 0;
    int32_t Year = 0;
};

}  // namespace qorvel::scheduler
