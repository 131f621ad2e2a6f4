/*
 * Answers, for one scheduler pass at the broken-down time now, whether a schedule kind has to run.
 * The interval kind looks only at elapsed milliseconds; the date-based kinds first match calendar
 * fields of now and then share one test of time of day and last run. No run is recorded here: the
 * answers rest on getLastRunTime, so a time can be due again on the next pass until that value
 * changes.
 */
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include "commons/scheduler/qvSchedulerBrokenTime.h"

#include <unicode/calendar.h>

namespace qorvel::scheduler {

namespace {

// The time-of-day gate and the catch-up test of the date-based kinds, for matched day D.
bool dueOnMatchedDay(const qvSchedulerDTime& time, const qvSchedulerBrokenTime& now, int32_t day,
                     int32_t hours, int32_t mins) {
    if (qvSchedulerComn::compareTimes(now.gHours, now.gMins, hours, mins) < 0)
        return false;
    // Strictly before: with 08:30 set, a last run yesterday at 08:31 leaves today due, while one
    // today at 08:30 or later does not.
    return time.getLastRunTime().getTime() < now.scheduledInstant(day, hours, mins);
}

}  // namespace

bool qvSchedulerDTime_EveryMins::hasToRunNow(const qvSchedulerBrokenTime& now) {
    // Widened to 64 bits before multiplying, as 40000 minutes (2,400,000,000 ms) would overflow
    // int32_t. With Mins 5, exactly 300,000 ms is not yet due; 300,001 is.
    return now.gMilliseconds - getLastRunTime().getTime() > int64_t{Mins} * 60'000;
}

bool qvSchedulerDTime_EveryDay::hasToRunNow(const qvSchedulerBrokenTime& now) {
    const bool flags[] = {Sun, Mon, Tue, Wed, Thu, Fri, Sat};
    // gDayOfWeek counts from 1 for Sunday; the range check keeps the array index within 0 to 6.
    if (now.gDayOfWeek < 1 || now.gDayOfWeek > 7 || !flags[now.gDayOfWeek - 1])
        return false;
    return dueOnMatchedDay(*this, now, now.gDay, Hours, Mins);
}

bool qvSchedulerDTime_EveryMonth::hasToRunNow(const qvSchedulerBrokenTime& now) {
    return Day == now.gDay && dueOnMatchedDay(*this, now, Day, Hours, Mins);
}

qvSchedulerDTime_EveryMonthLastDay::qvSchedulerDTime_EveryMonthLastDay(std::string name)
    : qvSchedulerDTime(std::move(name)), gCal(qvSchedulerComn::newCalendar()) {}

qvSchedulerDTime_EveryMonthLastDay::~qvSchedulerDTime_EveryMonthLastDay() = default;

bool qvSchedulerDTime_EveryMonthLastDay::hasToRunNow(const qvSchedulerBrokenTime& now) {
    // With LastButPriorDays 2, a 30-day month gives day 28. A value as large as the month's length
    // gives 0 or less and matches no day.
    const int32_t day = getLastDayOfMonth(now.gDate) - LastButPriorDays;
    return day == now.gDay && dueOnMatchedDay(*this, now, day, Hours, Mins);
}

int32_t qvSchedulerDTime_EveryMonthLastDay::getLastDayOfMonth(const Date& date) {
    // Probes downward from above any real month length: for April 32 and 31 are refused and 30 is
    // returned.
    int32_t day = 32;
    while (!isLastDayValid(day, date))
        --day;
    return day;
}

bool qvSchedulerDTime_EveryMonthLastDay::isLastDayValid(int32_t day, const Date& date) {
    try {
        UErrorCode status = U_ZERO_ERROR;
        // The previous call left this shared calendar strict, so leniency is restored before new
        // fields are loaded.
        gCal->setLenient(true);
        gCal->setTime(static_cast<UDate>(date.getTime()), status);
        if (U_FAILURE(status))
            return false;
        // Noon: a strict calendar refuses a wall time that the zone skips on that day.
        gCal->set(UCAL_HOUR_OF_DAY, 12);
        gCal->set(UCAL_MINUTE, 0);
        gCal->set(UCAL_SECOND, 0);
        gCal->set(UCAL_MILLISECOND, 0);
        // Strict from here on: a lenient calendar would roll 31 April over to 1 May instead of
        // refusing it. set only stores the day; getTime computes the fields and reports the error.
        gCal->setLenient(false);
        gCal->set(UCAL_DATE, day);
        (void)gCal->getTime(status);
        return U_SUCCESS(status);
    } catch (...) {
        return false;
    }
}

bool qvSchedulerDTime_EveryYear::hasToRunNow(const qvSchedulerBrokenTime& now) {
    return Month == now.gMonth && Day == now.gDay && dueOnMatchedDay(*this, now, Day, Hours, Mins);
}

bool qvSchedulerDTime_OneTime::hasToRunNow(const qvSchedulerBrokenTime& now) {
    return Year == now.gYear && Month == now.gMonth && Day == now.gDay &&
           dueOnMatchedDay(*this, now, Day, Hours, Mins);
}

}  // namespace qorvel::scheduler
