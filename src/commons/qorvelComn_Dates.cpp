/*
 * Converts between millisecond instants and local calendar fields, and turns dates and durations
 * into text and back. Field work goes through a fresh ICU calendar per call: calendarAt loads an
 * instant, fields are read or set, and instantOf turns them back into milliseconds. Text made from
 * a caller's pattern passes through format, which checks the letters before ICU sees them. The
 * relative-day tests and the short visual texts take "now" from datesNowMs. The clock behind it is
 * the one piece of state kept here between calls, and it is guarded by its own lock.
 */
#include "commons/qorvelComn_Dates.h"

#include "commons/StrToTimeObj.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "commons/qvTimeZones.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace qorvel::commons::qorvelComn {

namespace {

// The replaceable source of "now"; an empty clock stands for the system clock, resolved at each
// read in datesNowMs.
struct ClockSetting {
    qvMutex lock;
    DatesClock clock QV_GUARDED_BY(lock);
};

ClockSetting& clockSetting() {
    return qvSingleton<ClockSetting>();
}

// A new lenient Gregorian calendar for the default zone with the default locale's weeks, its
// fields cleared.
std::unique_ptr<icu::Calendar> newCalendar() {
    return qvTimeZones::createGregorianCalendar();
}

// Loads the instant, so that every field starts out with that moment's local value and a later set
// changes just the fields it names.
std::unique_ptr<icu::Calendar> calendarAt(int64_t ms) {
    auto cal = newCalendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(static_cast<UDate>(ms), status);
    return cal;
}

// Values come in ICU's numbering: months start at 0, so callers that hand out or re-encode a month
// add 1, while days of the week already run from 1 for Sunday.
int32_t field(icu::Calendar& cal, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(f, status);
}

// Lenient fields that were set earlier are resolved here, all together, so an impossible
// combination shows up at this point and not at the set calls. The ICU status becomes an
// exception, so callers never receive a meaningless instant.
int64_t instantOf(icu::Calendar& cal) {
    UErrorCode status = U_ZERO_ERROR;
    UDate d = cal.getTime(status);
    if (U_FAILURE(status))
        throw std::invalid_argument("Calendar value out of range");
    return static_cast<int64_t>(d);
}

// ICU's add pins the day to the target month's length when months are added: 31 January 2024 plus
// one month gives 29 February 2024.
void add(icu::Calendar& cal, UCalendarDateFields f, int32_t amount) {
    UErrorCode status = U_ZERO_ERROR;
    cal.add(f, amount, status);
}

// Moves the day of month by days, other fields kept: calendar days, also where the zone
// skipped or repeated a whole day (an elapsed-time add would count 24-hour steps).
void shiftDays(icu::Calendar& cal, int32_t days) {
    // Summed in 64 bits so that a large shift cannot wrap before the range check below.
    const int64_t day = static_cast<int64_t>(field(cal, UCAL_DATE)) + days;
    if (day > std::numeric_limits<int32_t>::max() || day < std::numeric_limits<int32_t>::min())
        throw std::invalid_argument("Calendar value out of range");
    // The day may lie outside the month, and the lenient calendar carries it: 31 January plus 1 is
    // set as day 32 and resolves to 1 February, while day 0 is the last day of the month before.
    cal.set(UCAL_DATE, static_cast<int32_t>(day));
}

// Uses the 24-hour field, so no AM/PM half survives. The milliseconds must go too, because a
// calendar filled from an instant still holds them and the result would miss the day boundary.
void clearTimeOfDay(icu::Calendar& cal) {
    cal.set(UCAL_HOUR_OF_DAY, 0);
    cal.set(UCAL_MINUTE, 0);
    cal.set(UCAL_SECOND, 0);
    cal.set(UCAL_MILLISECOND, 0);
}

// Takes months from 1 and drops to ICU's 0-based ones. Out-of-range parts carry instead of
// failing: 30 February 2024 becomes 1 March 2024, and month 13 becomes January of the next year.
Date encode(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
            int32_t second) {
    auto cal = newCalendar();
    cal->set(UCAL_YEAR, year);
    cal->set(UCAL_MONTH, month - 1);
    cal->set(UCAL_DATE, day);
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, minute);
    cal->set(UCAL_SECOND, second);
    cal->set(UCAL_MILLISECOND, 0);
    return Date(instantOf(*cal));
}

// Turns an ICU failure into an exception that names the pattern. It does not look at the letters
// itself, so callers go through format.
std::string formatWith(int64_t ms, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out =
        qvTimeZones::format(ms,
                            icu::UnicodeString::fromUTF8(icu::StringPiece(
                                pattern.data(), static_cast<int32_t>(pattern.size()))),
                            icu::Locale::getDefault(), status);
    if (U_FAILURE(status))
        throw std::invalid_argument("Illegal date pattern '" + std::string(pattern) + "'");
    return out;
}

// The pattern letters ICU defines; any other unquoted ASCII letter is refused.
void checkPattern(std::string_view pattern) {
    static constexpr std::string_view kLetters = "GyYuUrQqMLlwWdDFgEecabBhHKkjJCmsSAzZOvVXx";
    // Letters between single quotes are literal text. A doubled quote flips the flag twice and so
    // leaves the state as it was, which suits its meaning of one literal quote.
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
                   kLetters.find(c) == std::string_view::npos) {
            throw std::invalid_argument("Illegal pattern character '" + std::string(1, c) + "'");
        }
    }
}

std::string format(int64_t ms, std::string_view pattern) {
    checkPattern(pattern);
    return formatWith(ms, pattern);
}

// Rebuilds the instant from year, month and day alone, so any two instants of the same local date
// give the same result and can be compared by it.
int64_t startOfDay(int64_t ms) {
    auto cal = calendarAt(ms);
    int32_t y = field(*cal, UCAL_YEAR), m = field(*cal, UCAL_MONTH), d = field(*cal, UCAL_DATE);
    return encode(y, m + 1, d, 0, 0, 0).getTime();
}

int32_t localYear(int64_t ms) {
    auto cal = calendarAt(ms);
    return field(*cal, UCAL_YEAR);
}

// Shifts "now" by calendar days and not by 24-hour steps, so the answer also holds on days that a
// clock change makes 23 or 25 hours long. Both sides are then reduced to their start of day.
bool sameDayAsShiftedNow(const Date& date, int32_t days) {
    Date now(datesNowMs());
    Date shifted = days == 0 ? now : AddDaysToDate(now, days);
    return startOfDay(shifted.getTime()) == startOfDay(date.getTime());
}

}  // namespace

void setDatesClock(DatesClock clock) {
    ClockSetting& s = clockSetting();
    qvLockGuard g(s.lock);
    s.clock = std::move(clock);
}

int64_t datesNowMs() {
    // The pointer is copied under the lock and the clock is called after its release. The copy
    // keeps the clock alive if another thread replaces it meanwhile, and a clock that itself calls
    // into this setting cannot deadlock.
    DatesClock clock;
    {
        ClockSetting& s = clockSetting();
        qvLockGuard g(s.lock);
        clock = s.clock;
    }
    return (clock ? clock : qvClock::system())->currentTimeMillis();
}

// ---- building, splitting, arithmetic ----

Date EncodeDate(int32_t year, int32_t month, int32_t day) {
    return encode(year, month, day, 0, 0, 0);
}

Date EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                    int32_t second) {
    return encode(year, month, day, hour, minute, second);
}

// The result is a local time, so its millisecond count depends on the default zone: midnight in a
// zone one hour ahead of UTC is -3600000. An hour of 25 carries into 2 January.
Date EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t millisecond) {
    auto cal = newCalendar();
    cal->clear();
    cal->set(UCAL_YEAR, 1970);
    cal->set(UCAL_MONTH, UCAL_JANUARY);
    cal->set(UCAL_DATE, 1);
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, minute);
    cal->set(UCAL_SECOND, second);
    cal->set(UCAL_MILLISECOND, millisecond);
    return Date(instantOf(*cal));
}

void DecodeDate(const Date& date, ByRefInt* year, ByRefInt* month, ByRefInt* day) {
    auto cal = calendarAt(date.getTime());
    if (year)
        year->value = field(*cal, UCAL_YEAR);
    if (month)
        month->value = field(*cal, UCAL_MONTH) + 1;
    if (day)
        day->value = field(*cal, UCAL_DATE);
}

// Reads all four parts from one calendar, in the default zone, so they belong to the same moment.
void DecodeTime(const Date& date, ByRefInt& hour, ByRefInt& minute, ByRefInt& second,
                ByRefInt& millisecond) {
    auto cal = calendarAt(date.getTime());
    hour.value = field(*cal, UCAL_HOUR_OF_DAY);
    minute.value = field(*cal, UCAL_MINUTE);
    second.value = field(*cal, UCAL_SECOND);
    millisecond.value = field(*cal, UCAL_MILLISECOND);
}

Date AddDaysToDate(const Date& date, int32_t days) {
    auto cal = calendarAt(date.getTime());
    shiftDays(*cal, days);
    return Date(instantOf(*cal));
}

// The time of day is kept and the day is shortened where the target month has fewer days, so
// adding a month and then taking it away need not return the starting date.
Date AddMonthsToDate(const Date& date, int32_t months) {
    auto cal = calendarAt(date.getTime());
    add(*cal, UCAL_MONTH, months);
    return Date(instantOf(*cal));
}

// Both arguments are read as local fields, and only the first one's date and the second one's time
// of day count. A time such as EncodeTime builds fits; one counted in UTC would arrive shifted by
// the zone's offset.
Date AddTimeToDate(const Date& date, const Date& time) {
    ByRefInt y, mo, d, h, mi, s, ms;
    DecodeDate(date, &y, &mo, &d);
    DecodeTime(time, h, mi, s, ms);
    return encode(y.value, mo.value, d.value, h.value, mi.value, s.value);
}

// Local 1 January 1970, the date EncodeTime puts its times on, counts as no date, whatever the
// time of day.
bool IsDateInformationPresent(const Date& date) {
    ByRefInt y, m, d;
    DecodeDate(date, &y, &m, &d);
    return y.value > 1970 || m.value > 1 || d.value > 1;
}

// Milliseconds are decoded but take no part: 00:00:00.500 counts as having no time.
bool IsTimeInformationPresent(const Date& date) {
    ByRefInt h, m, s, ms;
    DecodeTime(date, h, m, s, ms);
    return h.value != 0 || m.value != 0 || s.value != 0;
}

// An absent date gives 0, which cannot be told from the epoch afterwards;
// convertDateToStringWithFormat renders that 0 as empty text.
int64_t getDateInMillis(const OptDate& date) {
    return date ? date->getTime() : 0;
}

int32_t getDayOfWeek(const Date& date) {
    auto cal = calendarAt(date.getTime());
    return field(*cal, UCAL_DAY_OF_WEEK);
}

// The floating-point divisor keeps the fraction: 43200 seconds give 0.5.
double SecondsToDays(int32_t seconds) {
    return seconds / 86400.0;
}

bool isNull(const OptDate& date) {
    return !date || DateAccess::isNullDate(*date);
}

// ---- day boundaries and relative days ----

Date getOnlyDateFromDateTime(const Date& date) {
    return Date(startOfDay(date.getTime()));
}

int64_t getOnlyDateFromDateTimeUsingLong(int64_t epochMs) {
    return startOfDay(epochMs);
}

// Moves the local time of day to 1 January 1970 with its milliseconds kept, so
// IsDateInformationPresent is false for the result.
Date getOnlyTimeFromDateTime(const Date& date) {
    ByRefInt h, m, s, ms;
    DecodeTime(date, h, m, s, ms);
    return EncodeTime(h.value, m.value, s.value, ms.value);
}

int64_t getMSOfBeginOfNextDay(const Date& date) {
    // Fields first, the instant once: a midnight the zone skips resolves to the first
    // instant of that date rather than being carried into the next day's wall time.
    auto cal = calendarAt(date.getTime());
    shiftDays(*cal, 1);
    clearTimeOfDay(*cal);
    return instantOf(*cal);
}

Date RecodeDateTimeToFirstOfMonth(const Date& date) {
    auto cal = calendarAt(date.getTime());
    cal->set(UCAL_DATE, 1);
    clearTimeOfDay(*cal);
    return Date(instantOf(*cal));
}

Date RecodeDateTimeToFirstDayOfWeek(const Date& date) {
    auto cal = calendarAt(date.getTime());
    UErrorCode status = U_ZERO_ERROR;
    int32_t first = cal->getFirstDayOfWeek(status);
    int32_t dow = field(*cal, UCAL_DAY_OF_WEEK);
    // Positions within the locale's week, 0 for its first day.
    int32_t current = (dow - first + 7) % 7;
    // With a Monday-first week (first is 2), a Wednesday (4) is at position 2 and Sunday at 6, so
    // the shift is +4, to the Sunday that ends the week. With a Sunday-first week the positions
    // are 3 and 0, and the shift is -3.
    int32_t sunday = (UCAL_SUNDAY - first + 7) % 7;
    shiftDays(*cal, sunday - current);
    clearTimeOfDay(*cal);
    return Date(instantOf(*cal));
}

bool isToday(const Date& date) {
    return sameDayAsShiftedNow(date, 0);
}
bool isTomorrow(const Date& date) {
    return sameDayAsShiftedNow(date, 1);
}
bool wasYesterday(const Date& date) {
    return sameDayAsShiftedNow(date, -1);
}

// ---- text ----

std::string convertDateToStringWithFormat(int64_t epochMs, std::string_view pattern) {
    if (epochMs == 0)
        return {};
    return format(epochMs, pattern);
}

// A present date follows the millisecond overload, so NullDate yields empty text and not an absent
// result.
std::optional<std::string> convertDateToStringWithFormat(const OptDate& date,
                                                         std::string_view pattern) {
    if (!date)
        return std::nullopt;
    return convertDateToStringWithFormat(date->getTime(), pattern);
}

// The word "at" has to stay quoted, since checkPattern refuses a bare "t".
std::string dateToStringForReports(const OptDate& date) {
    return date ? format(date->getTime(), "d MMM yyyy 'at' HH:mm") : std::string();
}

std::string onlyDateToStringForReports(const OptDate& date) {
    return date ? format(date->getTime(), "d MMM yyyy") : std::string();
}

std::string onlyMonthAndYearToStringForReports(const OptDate& date) {
    return date ? format(date->getTime(), "MMM yyyy") : std::string();
}

std::string TimeToStrFormatted(const Date& date) {
    if (date.getTime() < 0)
        return {};
    return format(date.getTime(), gOnlyTimeFormatStr);
}

std::string dateToStringVisual(const OptDate& date, bool relativeAndShortYear) {
    if (!date)
        return {};
    const int64_t ms = date->getTime();
    // The day tests come before the year test, because a neighbouring day may lie in another year:
    // on 31 December, 1 January is still "Tomorrow". Beyond those days, the year is left out when
    // it is the current one.
    if (relativeAndShortYear) {
        if (isTomorrow(*date))
            return "Tomorrow at " + format(ms, "HH:mm");
        if (wasYesterday(*date))
            return "Yesterday at " + format(ms, "HH:mm");
        if (isToday(*date))
            return "Today at " + format(ms, "HH:mm");
        if (localYear(ms) == localYear(datesNowMs()))
            return format(ms, "d MMM 'at' HH:mm");
    }
    return format(ms, "d MMM yyyy 'at' HH:mm");
}

// Makes the same choices in the same order as dateToStringVisual, without the time of day.
std::string onlyDateToStringVisual(const OptDate& date, bool relativeAndShortYear) {
    if (!date)
        return {};
    const int64_t ms = date->getTime();
    if (relativeAndShortYear) {
        if (isTomorrow(*date))
            return "Tomorrow";
        if (wasYesterday(*date))
            return "Yesterday";
        if (isToday(*date))
            return "Today";
        if (localYear(ms) == localYear(datesNowMs()))
            return format(ms, "d MMM");
    }
    return format(ms, "d MMM yyyy");
}

// The pattern is fixed here, so a failure is not blamed on the caller's argument and is thrown as
// a runtime_error.
std::string standardDateText(int64_t epochMs) {
    UErrorCode status = U_ZERO_ERROR;
    // English names whatever the default locale is; the zone is the default one.
    std::string out = qvTimeZones::format(
        epochMs, icu::UnicodeString("EEE MMM dd HH:mm:ss zzz yyyy"), icu::Locale::getUS(), status);
    if (U_FAILURE(status))
        throw std::runtime_error("No date format for the standard date text");
    return out;
}

// Takes the numbering that getDayOfWeek returns, 1 for Sunday to 7 for Saturday, and gives empty
// text for other values.
std::string getNameOfDayOfWeek_Safe(int32_t dayOfWeek) {
    static constexpr const char* kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return {};
    return kNames[dayOfWeek - 1];
}

// Shows the largest units and drops the rest without rounding. 93784000 ms is 93784 s, 1563 min
// and 26 hr, which gives "1 days 2 hr 3 min" with the 4 seconds left out; 59999 ms gives "0 min 59
// sec".
std::string ConvertDurationInMillisToUserFriendlyString(int64_t ms) {
    const int64_t totalSeconds = ms / 1000;
    const int64_t totalMinutes = totalSeconds / 60;
    const int64_t totalHours = totalMinutes / 60;
    const int32_t seconds = static_cast<int32_t>(totalSeconds) % 60;
    const int32_t minutes = static_cast<int32_t>(totalMinutes) % 60;
    const int32_t hours = static_cast<int32_t>(totalHours) % 24;
    const int32_t days = static_cast<int32_t>(totalHours / 24);
    if (days != 0) {
        return std::to_string(days) + " days " + std::to_string(hours) + " hr " +
               std::to_string(minutes) + " min";
    }
    if (hours != 0)
        return std::to_string(hours) + " hr " + std::to_string(minutes) + " min";
    return std::to_string(minutes) + " min " + std::to_string(seconds) + " sec";
}

bool TryStrToDate(std::string_view text, ByRefDate& holder) {
    std::unique_ptr<icu::DateFormat> fmt(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!fmt)
        throw std::runtime_error("No medium date format for the default locale");
    // The formatter takes ownership of the zone, hence the release. Using the default zone makes
    // the parsed date agree with the local fields the other functions read.
    fmt->adoptTimeZone(qvTimeZones::createDefault().release());
    fmt->setLenient(true);
    icu::ParsePosition position(0);
    UDate parsed = fmt->parse(icu::UnicodeString::fromUTF8(
                                  icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                              position);
    // ICU leaves the position at its start when nothing could be parsed. The holder is emptied
    // then, so a value from an earlier call cannot pass for this result.
    if (position.getIndex() == 0) {
        holder.value.reset();
        return false;
    }
    holder.value = static_cast<int64_t>(parsed);
    return true;
}

// Only a parse failure becomes false, with the holder emptied; other exceptions reach the caller.
bool TryStrToTime(std::string_view text, ByRefDate& holder) {
    StrToTimeObj scanner;
    try {
        holder.value = scanner.StrToTime(text);
    } catch (const qvParseException&) {
        holder.value.reset();
        return false;
    }
    return true;
}

}  // namespace qorvel::commons::qorvelComn
