/*
 * Turns calendar fields into instants and instants back into fields for the scheduler. The public
 * encoders each build a fresh calendar with newCalendar and hand it to encodeOn, so the wall-time
 * rule and the range error sit in one place. Decoding is passed on to qorvelComn, and
 * AddTimeToDate joins both directions.
 */
#include "commons/scheduler/qvSchedulerComn.h"

#include "commons/qvTimeZones.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <stdexcept>

namespace qorvel::scheduler {

namespace qc = commons::qorvelComn;

std::unique_ptr<icu::Calendar> qvSchedulerComn::newCalendar() {
    // Gregorian under every locale (Thai Buddhist, Persian), with the default locale's weeks.
    std::unique_ptr<icu::Calendar> cal = commons::qvTimeZones::createGregorianCalendar();
    // ICU's default for both options is the last reading. Where clocks jump from 02:00 to 03:00,
    // 02:30 would then become 03:30 instead of 03:00.
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return cal;
}

int64_t qvSchedulerComn::encodeOn(icu::Calendar& cal, int32_t year, int32_t month, int32_t day,
                                  int32_t hours, int32_t minutes, int32_t seconds,
                                  int32_t milliseconds) {
    // Drops the fields an earlier use left on a shared calendar, but keeps its zone and wall-time
    // options.
    cal.clear();
    cal.set(UCAL_YEAR, year);
    cal.set(UCAL_MONTH, month - 1);
    cal.set(UCAL_DATE, day);
    cal.set(UCAL_HOUR_OF_DAY, hours);
    cal.set(UCAL_MINUTE, minutes);
    cal.set(UCAL_SECOND, seconds);
    cal.set(UCAL_MILLISECOND, milliseconds);
    UErrorCode status = U_ZERO_ERROR;
    // The setters only store fields. The instant is computed here, so this status is the one that
    // shows a failure.
    const UDate d = cal.getTime(status);
    if (U_FAILURE(status))
        throw std::invalid_argument("Calendar value out of range");
    return static_cast<int64_t>(d);
}

Date qvSchedulerComn::EncodeDate(int32_t year, int32_t month, int32_t day) {
    return EncodeDateTime(year, month, day, 0, 0, 0);
}

Date qvSchedulerComn::EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hours,
                                     int32_t minutes, int32_t seconds) {
    auto cal = newCalendar();
    return Date(encodeOn(*cal, year, month, day, hours, minutes, seconds, 0));
}

Date qvSchedulerComn::EncodeTime(int32_t hours, int32_t minutes, int32_t seconds,
                                 int32_t milliseconds) {
    auto cal = newCalendar();
    // The offset is the zone's on that date, so the result can be negative: 00:30 at one hour
    // ahead of UTC gives -1,800,000.
    return Date(encodeOn(*cal, 1970, 1, 1, hours, minutes, seconds, milliseconds));
}

void qvSchedulerComn::DecodeDate(const Date& date, commons::ByRefInt* year,
                                 commons::ByRefInt* month, commons::ByRefInt* day) {
    qc::DecodeDate(date, year, month, day);
}

void qvSchedulerComn::DecodeTime(const Date& date, commons::ByRefInt& hours,
                                 commons::ByRefInt& minutes, commons::ByRefInt& seconds,
                                 commons::ByRefInt& milliseconds) {
    qc::DecodeTime(date, hours, minutes, seconds, milliseconds);
}

Date qvSchedulerComn::AddTimeToDate(const Date& date, const Date& time) {
    commons::ByRefInt y, mo, d, h, mi, s, ms;
    DecodeDate(date, &y, &mo, &d);
    DecodeTime(time, h, mi, s, ms);
    // The milliseconds are dropped: 10:15:30.250 yields 10:15:30.000. Encoding the fields anew,
    // instead of adding a duration to midnight, keeps the wall time right on days when the offset
    // changes.
    return EncodeDateTime(y.value, mo.value, d.value, h.value, mi.value, s.value);
}

int32_t qvSchedulerComn::compareTimes(int32_t hours1, int32_t minutes1, int32_t hours2,
                                      int32_t minutes2) {
    // Values are compared as given, without carrying: 1:60 sorts before 2:00.
    if (hours1 != hours2)
        return hours1 < hours2 ? -1 : 1;
    if (minutes1 != minutes2)
        return minutes1 < minutes2 ? -1 : 1;
    return 0;
}

}  // namespace qorvel::scheduler
