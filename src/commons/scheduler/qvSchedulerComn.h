// Date and time helpers of the scheduler: calendar fields to instants and back, a date joined
// with another date's time of day, and the order of two times of day.
//
// Fields are those of ICU's default zone and locale, looked up at every call; months run 1 to
// 12. Encoding is lenient (a field out of range carries into the next unit). A wall time that
// the zone skips (the change to daylight-saving time) maps to the first valid instant after
// it, the moment of the change; one that the zone repeats maps to its first occurrence. Every
// part of the scheduler uses this rule, so a schedule time inside such an hour fires once.
//
// Stateless; any thread may call them.
#pragma once

#include "commons/ByRefInt.h"
#include "commons/qorvelComn_Dates.h"

#include <cstdint>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace qorvel::scheduler {

using Date = commons::qorvelComn::Date;

class qvSchedulerComn {
public:
    qvSchedulerComn() = default;

    // That day at 00:00:00.000 local time.
    [[nodiscard]] static Date EncodeDate(int32_t year, int32_t month, int32_t day);
    // That local wall time, millisecond 0.
    [[nodiscard]] static Date EncodeDateTime(int32_t year, int32_t month, int32_t day,
                                             int32_t hours, int32_t minutes, int32_t seconds);
    // That local time of day on 1 January 1970.
    [[nodiscard]] static Date EncodeTime(int32_t hours, int32_t minutes, int32_t seconds,
                                         int32_t milliseconds);
    // Fills the holders that are given.
    static void DecodeDate(const Date& date, commons::ByRefInt* year, commons::ByRefInt* month,
                           commons::ByRefInt* day);
    static void DecodeTime(const Date& date, commons::ByRefInt& hours, commons::ByRefInt& minutes,
                           commons::ByRefInt& seconds, commons::ByRefInt& milliseconds);
    // The day of date at the time of day of time, to the second.
    [[nodiscard]] static Date AddTimeToDate(const Date& date, const Date& time);
    // -1, 0 or 1: hours first, then minutes.
    [[nodiscard]] static int32_t compareTimes(int32_t hours1, int32_t minutes1, int32_t hours2,
                                              int32_t minutes2);

    // ---- for the scheduler's own classes ----

    // A new lenient calendar of the default zone and locale with the wall-time rule above.
    [[nodiscard]] static std::unique_ptr<icu::Calendar> newCalendar();
    // The instant of the fields on cal (cleared first), by the rule above.
    [[nodiscard]] static int64_t encodeOn(icu::Calendar& cal, int32_t year, int32_t month,
                                          int32_t day, int32_t hours, int32_t minutes,
                                          int32_t seconds, int32_t milliseconds);
};

}  // namespace qorvel::scheduler
