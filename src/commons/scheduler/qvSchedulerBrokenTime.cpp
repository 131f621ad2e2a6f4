#include "commons/scheduler/qvSchedulerBrokenTime.h"

#include "commons/qvTzif.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/tztrans.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qorvel::scheduler {

namespace {

constexpr int64_t kDayMs = 86'400'000;

int32_t fieldOf(icu::Calendar& cal, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(f, status);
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
    // Wide enough for any scheduled instant of this pass's day, lenient minutes aside.
    const int64_t from = gMilliseconds - 3 * kDayMs;
    const int64_t to = gMilliseconds + 3 * kDayMs;
    auto offsetAt = [zone](int64_t ms, int64_t& out) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t raw = 0, dst = 0;
        zone->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
        out = static_cast<int64_t>(raw) + dst;
        return U_SUCCESS(status);
    };
    // The first change after from, and whether another follows before to.
    icu::TimeZoneTransition tr;
    int64_t change = std::numeric_limits<int64_t>::max();
    if (zone->getNextTransition(static_cast<UDate>(from), false, tr)) {
        change = static_cast<int64_t>(tr.getTime());
        if (change < to && zone->getNextTransition(tr.getTime(), false, tr) &&
            static_cast<int64_t>(tr.getTime()) < to)
            return;
    }
    if (!offsetAt(from, gOffsetBefore))
        return;
    if (change < to) {
        if (!offsetAt(change, gOffsetAfter))
            return;
        gTransition = change;
    } else {
        gOffsetAfter = gOffsetBefore;
        gTransition = to;
    }
    gWindowFrom = from;
    gWindowTo = to;
}

int64_t qvSchedulerBrokenTime::scheduledInstant(int32_t day, int32_t hours, int32_t minutes) const {
    if (!gWindowReady)
        prepareOffsetWindow();
    const int64_t local = commons::qvDaysFromCivil(gYear, gMonth, 1) * kDayMs +
                          (int64_t{day} - 1) * kDayMs + int64_t{hours} * 3'600'000 +
                          int64_t{minutes} * 60'000;
    // The wall time read with the offset before and after the change: a repeated time has both
    // (the first counts), a skipped one neither (the moment of the change counts).
    const int64_t before = local - gOffsetBefore;
    const int64_t after = local - gOffsetAfter;
    const bool validBefore = before < gTransition;
    const bool validAfter = after >= gTransition;
    int64_t instant = gTransition;
    if (validBefore && validAfter)
        instant = std::min(before, after);
    else if (validBefore)
        instant = before;
    else if (validAfter)
        instant = after;
    if (instant >= gWindowFrom && instant < gWindowTo)
        return instant;
    return qvSchedulerComn::encodeOn(*gCal, gYear, gMonth, day, hours, minutes, 0, 0);
}

}  // namespace qorvel::scheduler
