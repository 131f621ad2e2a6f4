// Calendar values, day boundaries and date and duration text of qorvelComn.
//
// A Date holds one instant (milliseconds since the epoch). Calendar fields are Gregorian, local
// to the process's default time zone, with the default locale's weeks (ICU's defaults, looked
// up at every call; the zone's rules and short names are those of the system's database,
// qvTimeZones); months run 1 to 12, days of the week 1 (Sunday) to 7 (Saturday). Calendars
// are lenient: a field out of its range carries into the next larger one. NullDate is the
// library's no-date value: a date at the epoch that isNull recognises by its own mark, so a
// date that merely holds 0 ms is not the no-date value. Copies of NullDate keep the mark.
#pragma once

#include "commons/ByRefDate.h"
#include "commons/ByRefInt.h"
#include "commons/qvClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::commons::qorvelComn {

class Date {
public:
    constexpr explicit Date(int64_t epochMs) : gMs(epochMs) {}
    constexpr int64_t getTime() const { return gMs; }
    // Same instant (the no-date mark plays no part).
    constexpr bool operator==(const Date& o) const { return gMs == o.gMs; }

private:
    friend struct DateAccess;
    constexpr Date(int64_t epochMs, bool isNullDate) : gMs(epochMs), gIsNullDate(isNullDate) {}
    int64_t gMs;
    bool gIsNullDate = false;
};

using OptDate = std::optional<Date>;

struct DateAccess {
    static constexpr Date makeNullDate() { return Date(0, true); }
    static constexpr bool isNullDate(const Date& d) { return d.gIsNullDate; }
};

inline constexpr Date NullDate = DateAccess::makeNullDate();

// Pattern of TimeToStrFormatted.
inline constexpr const char* gOnlyTimeFormatStr = "H:mm:ss:SSS";

// "Now" for the relative-day tests: the clock's wall time. Null restores the system clock.
using DatesClock = std::shared_ptr<qvClock>;
void setDatesClock(DatesClock clock);
int64_t datesNowMs();

// ---- building, splitting, arithmetic ----
Date EncodeDate(int32_t year, int32_t month, int32_t day);
Date EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                    int32_t second);
// That local time of day on 1 January 1970.
Date EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t millisecond);
// Absent holders are skipped.
void DecodeDate(const Date& date, ByRefInt* year, ByRefInt* month, ByRefInt* day);
void DecodeTime(const Date& date, ByRefInt& hour, ByRefInt& minute, ByRefInt& second,
                ByRefInt& millisecond);
Date AddDaysToDate(const Date& date, int32_t days);
Date AddMonthsToDate(const Date& date, int32_t months);
// The calendar date of the first at the time of day of the second (millisecond 0).
Date AddTimeToDate(const Date& date, const Date& time);
bool IsDateInformationPresent(const Date& date);
bool IsTimeInformationPresent(const Date& date);
int64_t getDateInMillis(const OptDate& date);
int32_t getDayOfWeek(const Date& date);
double SecondsToDays(int32_t seconds);
// True for an absent date and for NullDate.
bool isNull(const OptDate& date);

// ---- day boundaries and relative days ----
Date getOnlyDateFromDateTime(const Date& date);
int64_t getOnlyDateFromDateTimeUsingLong(int64_t epochMs);
Date getOnlyTimeFromDateTime(const Date& date);
// The next local midnight (never the same one).
int64_t getMSOfBeginOfNextDay(const Date& date);
Date RecodeDateTimeToFirstOfMonth(const Date& date);
// The Sunday of the date's week in the default locale's week convention, at 00:00.
Date RecodeDateTimeToFirstDayOfWeek(const Date& date);
bool isToday(const Date& date);
bool isTomorrow(const Date& date);
bool wasYesterday(const Date& date);

// ---- text ----
// Patterns use ICU's syntax; a pattern ICU refuses throws std::invalid_argument.
// 0 ms gives "".
std::string convertDateToStringWithFormat(int64_t epochMs, std::string_view pattern);
// Absent gives absent; a date at 0 ms gives "".
std::optional<std::string> convertDateToStringWithFormat(const OptDate& date,
                                                         std::string_view pattern);
std::string dateToStringForReports(const OptDate& date);
std::string onlyDateToStringForReports(const OptDate& date);
std::string onlyMonthAndYearToStringForReports(const OptDate& date);
// "" before the epoch.
std::string TimeToStrFormatted(const Date& date);
std::string dateToStringVisual(const OptDate& date, bool relativeAndShortYear = true);
std::string onlyDateToStringVisual(const OptDate& date, bool relativeAndShortYear = true);
std::string getNameOfDayOfWeek_Safe(int32_t dayOfWeek);
// The standard date text: English weekday and month, two-digit day, time, the default zone's
// short name and the year ("Tue Mar 05 14:03:09 UTC 2024").
std::string standardDateText(int64_t epochMs);
std::string ConvertDurationInMillisToUserFriendlyString(int64_t ms);
// Medium date style of the default locale, lenient; the rest of the text is ignored.
bool TryStrToDate(std::string_view text, ByRefDate& holder);
// A time of day as StrToTimeObj reads it, counted from the epoch in UTC.
bool TryStrToTime(std::string_view text, ByRefDate& holder);

}  // namespace qorvel::commons::qorvelComn
