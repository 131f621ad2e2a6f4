#include "commons/scheduler/qvSchedulerBrokenTime.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/tztrans.h>

#include <cstring>
#include <limits>

namespace qorvel::scheduler {

namespace {

constexpr int64_t kDayMs = 86'400'000;

int32_t fieldOf(icu::Calendar& cal, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(f, status);
}

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, month 1-12.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::unique_ptr<icu::Calendar> calendarAt(int64_t ms) {
    auto cal = qvSchedulerComn::newCalendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(static_cast<UDate>(ms), status);
    return cal;
}

}  // namespace

qvSchedulerBrokenTime::qvSchedulerBrokenTime(const Date& instant)
    : qvSchedulerBrokenTime(instant, calendarAt(instant.getTime())) {}

qvSchedulerBrokenTime::qvSchedulerBrokenTime(const Date& instant,
                                             std::unique_ptr<icu::Calendar> cal)
    : gDate(instant),
      gDay(fieldOf(*cal, UCAL_DATE)),
      gMonth(fieldOf(*cal, UCAL_MONTH) + 1),
      gYear(fieldOf(*cal, UCAL_YEAR)),
      gHours(fieldOf(*cal, UCAL_HOUR_OF_DAY)),
      gMins(fieldOf(*cal, UCAL_MINUTE)),
      gSecs(fieldOf(*cal, UCAL_SECOND)),
      gDayOfWeek(fieldOf(*cal, UCAL_DAY_OF_WEEK)),
      gMilliseconds(instant.getTime()),
      gCal(std::move(cal)) {}

qvSchedulerBrokenTime::~qvSchedulerBrokenTime() = default;

void qvSchedulerBrokenTime::prepareOffsetWindow() const {
    gWindowReady = true;
    gWindowFrom = 0;
    gWindowTo = 0;  // empty: every question goes to the calendar
    // The day arithmetic below is Gregorian; other calendars and the Julian past use ICU.
    if (std::strcmp(gCal->getType(), "gregorian") != 0 || gYear < 1600)
        return;
    const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&gCal->getTimeZone());
    if (!zone)
        return;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->getOffset(static_cast<UDate>(gMilliseconds), false, raw, dst, status);
    if (U_FAILURE(status))
        return;
    gOffsetMs = static_cast<int64_t>(raw) + dst;
    int64_t from = std::numeric_limits<int64_t>::min() / 2;
    int64_t to = std::numeric_limits<int64_t>::max() / 2;
    icu::TimeZoneTransition tr;
    if (zone->getPreviousTransition(static_cast<UDate>(gMilliseconds), true, tr))
        from = static_cast<int64_t>(tr.getTime()) + kDayMs;
    if (zone->getNextTransition(static_cast<UDate>(gMilliseconds), false, tr))
        to = static_cast<int64_t>(tr.getTime()) - kDayMs;
    gWindowFrom = from;
    gWindowTo = to;
}

int64_t qvSchedulerBrokenTime::scheduledInstant(int32_t day, int32_t hours, int32_t minutes) const {
    if (!gWindowReady)
        prepareOffsetWindow();
    // Lenient month first (the month is this pass's, so only the day and time can carry).
    const int64_t local = daysFromCivil(gYear, gMonth, 1) * kDayMs + (int64_t{day} - 1) * kDayMs +
                          int64_t{hours} * 3'600'000 + int64_t{minutes} * 60'000;
    const int64_t instant = local - gOffsetMs;
    if (instant >= gWindowFrom && instant < gWindowTo)
        return instant;
    return qvSchedulerComn::encodeOn(*gCal, gYear, gMonth, day, hours, minutes, 0, 0);
}

}  // namespace qorvel::scheduler
