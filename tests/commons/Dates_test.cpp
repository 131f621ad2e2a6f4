/*
 * Checks the calendar functions of qorvelComn under chosen default time zones and locales and with
 * a manual clock. Many tests build an instant from local fields, pass it through one function and
 * read it back as text, so zone offsets cancel out and one expected string serves several zones;
 * those that compare raw milliseconds pin the offset itself. Zone, locale and clock are shared
 * settings held by guard objects, so a guard must exist before the first date is encoded and stay
 * alive until the last check.
 */
#include "commons/qorvelComn_Dates.h"

#include "support/LocaleZone.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qc = qorvel::commons::qorvelComn;
using qc::Date;
using qorvel::commons::ByRefDate;
using qorvel::commons::ByRefInt;

namespace {

constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;

struct Ymd {
    int y, m, d;
};

Ymd ymd(const Date& date) {
    ByRefInt y, m, d;
    qc::DecodeDate(date, &y, &m, &d);
    return {y.value, m.value, d.value};
}

// DecodeTime fills its holders by reference, so unlike with DecodeDate none can be left out.
// Milliseconds are printed too, which lets the expected strings show whether a function clears or
// keeps them.
std::string hms(const Date& date) {
    ByRefInt h, mi, s, ms;
    qc::DecodeTime(date, h, mi, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h.value, mi.value, s.value, ms.value);
    return buf;
}

std::string text(const Date& date) {
    Ymd v = ymd(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", v.y, v.m, v.d);
    return buf + hms(date);
}

// Supplies the current time to functions such as isToday and dateToStringVisual for the length of
// a scope. The destructor passes nullptr, not the clock set before, so guards must not be nested:
// the end of an inner one would take the outer clock away too. Build it after LocaleZone when its
// instant comes from EncodeDateTime, which reads the default zone.
class ClockGuard {
public:
    explicit ClockGuard(int64_t now) {
        qc::setDatesClock(std::make_shared<qorvel::commons::qvManualClock>(now));
    }
    ~ClockGuard() { qc::setDatesClock(nullptr); }
};

// A fixed offset, zero offset, and zones east and west of UTC with daylight saving. A new entry
// runs through each loop over kZones, so the dates used there must have an ordinary midnight in
// it.
const std::vector<std::string> kZones = {"GMT+03:00", "UTC", "Europe/Berlin", "America/New_York"};

}  // namespace

TEST(DatesBuilding, LenientFieldsCarryInEveryZone) {
    struct Case {
        int y, m, d, h, mi, s;
        const char* expected;
    };
    // Out-of-range fields carry into the larger ones instead of failing. 30 February 2024 is one
    // day past the 29th and becomes 1 March, month 0 is December of the year before, day 0 is the
    // last day of the previous month, and minute -1 on 1 January goes back to 23:59 on 31
    // December.
    const Case cases[] = {
        {2024, 2, 30, 0, 0, 0, "2024-03-01 00:00:00.000"},
        {2023, 2, 29, 0, 0, 0, "2023-03-01 00:00:00.000"},
        {2024, 13, 1, 0, 0, 0, "2025-01-01 00:00:00.000"},
        {2024, 0, 1, 0, 0, 0, "2023-12-01 00:00:00.000"},
        {2024, 3, 0, 0, 0, 0, "2024-02-29 00:00:00.000"},
        {2024, 1, 1, 24, 0, 0, "2024-01-02 00:00:00.000"},
        {2024, 5, 5, 8, 30, 15, "2024-05-05 08:30:15.000"},
        {2024, 1, 1, 0, -1, 0, "2023-12-31 23:59:00.000"},
    };
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        for (const Case& c : cases) {
            EXPECT_EQ(text(qc::EncodeDateTime(c.y, c.m, c.d, c.h, c.mi, c.s)), c.expected) << zone;
            // EncodeDate takes no time, so rows with hour 24 or minute -1, whose expected date
            // depends on the time, must be left out.
            if (c.h == 0 && c.mi == 0 && c.s == 0) {
                EXPECT_EQ(text(qc::EncodeDate(c.y, c.m, c.d)), c.expected) << zone;
            }
        }
    }
}

TEST(DatesBuilding, EncodeDecodeRoundTripAndDayOfWeek) {
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        for (int m = 1; m <= 12; ++m) {
            Ymd v = ymd(qc::EncodeDate(2024, m, 28));
            EXPECT_EQ(v.y, 2024);
            EXPECT_EQ(v.m, m);
            EXPECT_EQ(v.d, 28);
        }
        EXPECT_EQ(qc::getDayOfWeek(qc::EncodeDate(2024, 1, 1)), 2) << zone;
        // Absent holders are skipped.
        ByRefInt month;
        qc::DecodeDate(qc::EncodeDate(2024, 7, 9), nullptr, &month, nullptr);
        EXPECT_EQ(month.value, 7);
    }
}

// Thai and Persian locales name the Buddhist and Persian calendars; the fields here stay
// Gregorian under every locale (each set on purpose).
TEST(DatesBuilding, GregorianUnderEveryLocale) {
    for (const char* locale : {"th_TH", "fa_IR", "ar_SA", "ja_JP@calendar=japanese", "en_US"}) {
        norvane::testsupport::LocaleZone lz("UTC", locale);
        const Date d = qc::EncodeDateTime(2024, 3, 5, 14, 7, 9);
        // The raw instant is checked besides the text, because an encoder and a decoder that both
        // used the Buddhist calendar would cancel out and still print 2024.
        EXPECT_EQ(d.getTime(), 1709647629000LL) << locale;
        EXPECT_EQ(text(d), "2024-03-05 14:07:09.000") << locale;
        EXPECT_EQ(text(qc::AddMonthsToDate(d, 10)), "2025-01-05 14:07:09.000") << locale;
        EXPECT_EQ(qc::getDayOfWeek(d), 3) << locale;
    }
}

TEST(DatesBuilding, EncodeTimeIsLocalTimeOnTheFirstOfJanuary1970) {
    struct Case {
        const char* zone;
        int64_t midnight;
    };
    // Local midnight lies at minus the zone offset: under GMT+03:00 it came at 21:00 UTC on 31
    // December 1969, which is -10800000. New York was on standard time in January 1970, so its
    // figure equals that of GMT-05:00.
    for (const Case& c : {Case{"UTC", 0}, Case{"GMT+03:00", -3 * kHour},
                          Case{"GMT-05:00", 5 * kHour}, Case{"America/New_York", 5 * kHour}}) {
        norvane::testsupport::LocaleZone lz(c.zone);
        Date t = qc::EncodeTime(0, 0, 0, 0);
        EXPECT_EQ(t.getTime(), c.midnight) << c.zone;
        EXPECT_FALSE(qc::isNull(t)) << c.zone;
        EXPECT_EQ(qc::EncodeTime(14, 5, 9, 250).getTime(),
                  c.midnight + 14 * kHour + 5 * 60000 + 9250)
            << c.zone;
        EXPECT_FALSE(qc::IsDateInformationPresent(qc::EncodeTime(23, 59, 59, 999))) << c.zone;
    }
}

TEST(DatesBuilding, InformationPresentTests) {
    norvane::testsupport::LocaleZone lz("Europe/Berlin");
    EXPECT_TRUE(qc::IsDateInformationPresent(qc::EncodeDate(1970, 1, 2)));
    // 1 January counts as no date even in 1969, while 2 January counts in both years, so the
    // answer does not hang on the year being 1970.
    EXPECT_FALSE(qc::IsDateInformationPresent(qc::EncodeDate(1969, 1, 1)));
    EXPECT_TRUE(qc::IsDateInformationPresent(qc::EncodeDate(1969, 1, 2)));
    EXPECT_FALSE(qc::IsTimeInformationPresent(qc::EncodeDate(2024, 6, 1)));
    EXPECT_FALSE(qc::IsTimeInformationPresent(qc::EncodeTime(0, 0, 0, 999)));
    EXPECT_TRUE(qc::IsTimeInformationPresent(qc::EncodeTime(0, 0, 1, 0)));
}

TEST(DatesBuilding, NullDateDependsOnTheZone) {
    struct Case {
        const char* zone;
        bool datePresent, timePresent;
        int dayOfWeek;
    };
    // NullDate sits at instant 0, and its fields depend on the zone. GMT+03:00 shows Thursday 1
    // January 1970 03:00, so a time is present but no date; GMT-05:00 shows Wednesday 31 December
    // 1969 19:00, so both are present and the weekday is 4 instead of 5.
    for (const Case& c : {Case{"UTC", false, false, 5}, Case{"GMT+03:00", false, true, 5},
                          Case{"GMT-05:00", true, true, 4}}) {
        norvane::testsupport::LocaleZone lz(c.zone);
        EXPECT_EQ(qc::IsDateInformationPresent(qc::NullDate), c.datePresent) << c.zone;
        EXPECT_EQ(qc::IsTimeInformationPresent(qc::NullDate), c.timePresent) << c.zone;
        EXPECT_EQ(qc::getDayOfWeek(qc::NullDate), c.dayOfWeek) << c.zone;
    }
}

TEST(DatesBuilding, NullDateIsKnownByItsMarkNotItsInstant) {
    EXPECT_TRUE(qc::isNull(std::nullopt));
    EXPECT_TRUE(qc::isNull(qc::NullDate));
    // The mark travels with a copy, but a Date built from 0 lacks it although both hold the same
    // instant.
    const Date copy = qc::NullDate;
    EXPECT_TRUE(qc::isNull(copy));
    EXPECT_FALSE(qc::isNull(Date(0)));
    norvane::testsupport::LocaleZone lz("UTC");
    EXPECT_FALSE(qc::isNull(qc::EncodeTime(0, 0, 0, 0)));
    // Even adding zero days gives an ordinary date, so a caller that needs the null state has to
    // test for it before doing arithmetic.
    EXPECT_FALSE(qc::isNull(qc::AddDaysToDate(qc::NullDate, 0)));
    EXPECT_EQ(qc::getDateInMillis(std::nullopt), 0);
    EXPECT_EQ(qc::getDateInMillis(qc::NullDate), 0);
    EXPECT_EQ(qc::getDateInMillis(Date(1234)), 1234);
}

TEST(DatesArithmetic, MonthsClampToTheLastDay) {
    norvane::testsupport::LocaleZone lz("America/New_York");
    struct Case {
        Ymd from;
        int months;
        const char* expected;
    };
    // The day is kept if the target month has it and otherwise drops to that month's last day.
    // Going from 31 March back to February also crosses the New York clock change, and the local
    // time stays at 10:30 though the offset differs.
    const Case cases[] = {
        {{2024, 1, 31}, 1, "2024-02-29 10:30:00.000"},
        {{2023, 1, 31}, 1, "2023-02-28 10:30:00.000"},
        {{2024, 2, 29}, 12, "2025-02-28 10:30:00.000"},
        {{2024, 3, 31}, -1, "2024-02-29 10:30:00.000"},
        {{2024, 11, 15}, 3, "2025-02-15 10:30:00.000"},
        {{2024, 5, 5}, 0, "2024-05-05 10:30:00.000"},
    };
    for (const Case& c : cases) {
        Date from = qc::EncodeDateTime(c.from.y, c.from.m, c.from.d, 10, 30, 0);
        EXPECT_EQ(text(qc::AddMonthsToDate(from, c.months)), c.expected);
    }
    // Clamping loses the original day, so adding a month and taking it away again is no round
    // trip: 31 January goes to 29 February and comes back as 29 January.
    Date jan31 = qc::EncodeDate(2024, 1, 31);
    EXPECT_EQ(text(qc::AddMonthsToDate(qc::AddMonthsToDate(jan31, 1), -1)),
              "2024-01-29 00:00:00.000");
}

TEST(DatesArithmetic, DaysKeepTheLocalTimeAcrossDaylightSaving) {
    struct Case {
        const char* zone;
        Ymd springDay;  // the day before clocks go forward
    };
    for (const Case& c :
         {Case{"Europe/Berlin", {2024, 3, 30}}, Case{"America/New_York", {2024, 3, 9}}}) {
        norvane::testsupport::LocaleZone lz(c.zone);
        Date noon = qc::EncodeDateTime(c.springDay.y, c.springDay.m, c.springDay.d, 12, 0, 0);
        Date next = qc::AddDaysToDate(noon, 1);
        EXPECT_EQ(hms(next), "12:00:00.000") << c.zone;
        // A calendar day is added, not 24 hours. In Berlin noon on 30 March is 11:00 UTC and noon
        // on 31 March is 10:00 UTC, 23 hours later; a fixed 24 hours would give 13:00 local time.
        EXPECT_EQ(next.getTime() - noon.getTime(), 23 * kHour) << c.zone;
        EXPECT_EQ(qc::AddDaysToDate(next, -1).getTime(), noon.getTime()) << c.zone;
    }
    {
        // Apia skipped 30 December 2011 (from UTC-10 to UTC+14): days are calendar days.
        norvane::testsupport::LocaleZone apia("Pacific/Apia");
        Date before = qc::EncodeDateTime(2011, 12, 29, 10, 0, 0);
        // Adding 48 hours instead would give 10:00 on 1 January 2012, because the local clock also
        // jumped 24 hours ahead at the change of offset.
        EXPECT_EQ(text(qc::AddDaysToDate(before, 2)), "2011-12-31 10:00:00.000");
        EXPECT_EQ(text(qc::AddDaysToDate(qc::EncodeDateTime(2012, 1, 1, 8, 0, 0), -3)),
                  "2011-12-29 08:00:00.000");
        EXPECT_EQ(text(qc::AddDaysToDate(before, 10)), "2012-01-08 10:00:00.000");
        norvane::testsupport::LocaleZone::set("Pacific/Apia", "en_US");
        EXPECT_EQ(
            text(qc::RecodeDateTimeToFirstDayOfWeek(qc::EncodeDateTime(2011, 12, 31, 15, 0, 0))),
            "2011-12-25 00:00:00.000");
    }
    norvane::testsupport::LocaleZone lz("UTC");
    EXPECT_EQ(text(qc::AddDaysToDate(qc::EncodeDateTime(2024, 2, 28, 10, 0, 0), 1)),
              "2024-02-29 10:00:00.000");
    EXPECT_EQ(text(qc::AddDaysToDate(qc::EncodeDate(2024, 3, 1), -1)), "2024-02-29 00:00:00.000");
}

TEST(DatesArithmetic, AddTimeJoinsDateAndTimeOfDay) {
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        // The 999 and 500 milliseconds show that neither is carried over: the result takes its
        // date from the first argument, its hour, minute and second from the second, and ends in
        // .000.
        Date day = Date(qc::EncodeDateTime(2024, 5, 5, 23, 59, 59).getTime() + 999);
        Date time = Date(qc::EncodeDateTime(2011, 8, 1, 8, 30, 15).getTime() + 500);
        EXPECT_EQ(text(qc::AddTimeToDate(day, time)), "2024-05-05 08:30:15.000") << zone;
    }
    EXPECT_DOUBLE_EQ(qc::SecondsToDays(86400), 1.0);
    EXPECT_DOUBLE_EQ(qc::SecondsToDays(-43200), -0.5);
    EXPECT_DOUBLE_EQ(qc::SecondsToDays(1), 1.0 / 86400);
}

TEST(DayBoundaries, StartsOfDayMonthAndTimeOfDay) {
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        Date late = Date(qc::EncodeDateTime(2024, 5, 5, 23, 59, 59).getTime() + 999);
        EXPECT_EQ(text(qc::getOnlyDateFromDateTime(late)), "2024-05-05 00:00:00.000") << zone;
        Date midnight = qc::EncodeDate(2024, 5, 5);
        EXPECT_EQ(qc::getOnlyDateFromDateTime(midnight).getTime(), midnight.getTime());
        EXPECT_EQ(
            text(qc::RecodeDateTimeToFirstOfMonth(qc::EncodeDateTime(2024, 3, 31, 23, 59, 0))),
            "2024-03-01 00:00:00.000");
        EXPECT_EQ(qc::RecodeDateTimeToFirstOfMonth(qc::EncodeDate(2024, 3, 1)).getTime(),
                  qc::EncodeDate(2024, 3, 1).getTime());
        // The date becomes 1 January 1970 and, unlike in AddTimeToDate, the milliseconds stay. The
        // July offset must not leak in: Berlin is at UTC+2 on the source date but at UTC+1 on the
        // resulting one.
        Date t = qc::getOnlyTimeFromDateTime(
            Date(qc::EncodeDateTime(2021, 7, 19, 14, 5, 9).getTime() + 250));
        EXPECT_EQ(text(t), "1970-01-01 14:05:09.250") << zone;
        EXPECT_EQ(qc::getMSOfBeginOfNextDay(qc::EncodeDateTime(2024, 12, 31, 18, 0, 0)),
                  qc::EncodeDate(2025, 1, 1).getTime());
        EXPECT_EQ(qc::getMSOfBeginOfNextDay(midnight), qc::EncodeDate(2024, 5, 6).getTime())
            << zone;
    }
}

TEST(DayBoundaries, FixedOffsetFigures) {
    {
        norvane::testsupport::LocaleZone lz("GMT+03:00");
        EXPECT_EQ(qc::getOnlyDateFromDateTimeUsingLong(0), -10800000);
        EXPECT_EQ(qc::getOnlyTimeFromDateTime(Date(11 * kHour + 5 * 60000 + 9250)).getTime(),
                  39909250);
    }
    norvane::testsupport::LocaleZone lz("GMT-05:00");
    // Five hours behind UTC, instant 0 falls at 19:00 on 31 December 1969, and midnight of that
    // day is 19 hours back: 19 * 3600000 = 68400000.
    EXPECT_EQ(qc::getOnlyDateFromDateTimeUsingLong(0), -68400000);
}

TEST(DayBoundaries, NextDayIsLocalMidnightAcrossDaylightSaving) {
    struct Case {
        const char* zone;
        Ymd day;
        int64_t length;
    };
    // The lengths show that the next midnight is found by the calendar. In Berlin a fixed 24 hours
    // from the start of 27 October would end at 23:00 the same day, and from the start of 31 March
    // at 01:00 on 1 April.
    for (const Case& c :
         {Case{"Europe/Berlin", {2024, 3, 31}, 23 * kHour},
          Case{"Europe/Berlin", {2024, 10, 27}, 25 * kHour},
          Case{"America/New_York", {2024, 3, 10}, 23 * kHour}, Case{"UTC", {2024, 3, 31}, kDay},
          // Days that begin at a skipped midnight (clocks go from 00:00 to 01:00), and the
          // days before them.
          Case{"America/Santiago", {2024, 9, 8}, 23 * kHour},
          Case{"America/Santiago", {2024, 9, 7}, kDay},
          Case{"Asia/Beirut", {2024, 3, 31}, 23 * kHour},
          Case{"America/Havana", {2024, 3, 10}, 23 * kHour},
          Case{"America/Asuncion", {2024, 10, 6}, 23 * kHour}}) {
        norvane::testsupport::LocaleZone lz(c.zone);
        // Where midnight is skipped, this has to be the first instant that exists: 8 September in
        // Santiago starts at 01:00, which leaves 23 hours to the next midnight.
        Date start = qc::EncodeDate(c.day.y, c.day.m, c.day.d);
        const int64_t next = qc::getMSOfBeginOfNextDay(Date(start.getTime() + 5 * kHour));
        EXPECT_EQ(next - start.getTime(), c.length) << c.zone;
        // The first instant of the next date.
        EXPECT_EQ(ymd(Date(next - 1)).d, c.day.d) << c.zone;
        EXPECT_NE(ymd(Date(next)).d, c.day.d) << c.zone;
    }
}

TEST(DayBoundaries, SundayOfTheLocaleWeek) {
    struct Case {
        const char* locale;
        Ymd date;
        const char* expected;
    };
    // The result is the Sunday of the week as the locale draws it. Wednesday 10 January lies in 7
    // to 13 January for en_US, which starts with its Sunday, and in 8 to 14 January for en_GB,
    // which ends with it. Sunday the 7th is its own answer in both.
    const Case cases[] = {
        {"en_US", {2024, 1, 10}, "2024-01-07 00:00:00.000"},
        {"en_GB", {2024, 1, 10}, "2024-01-14 00:00:00.000"},
        {"en_US", {2024, 1, 2}, "2023-12-31 00:00:00.000"},
        {"en_GB", {2024, 1, 2}, "2024-01-07 00:00:00.000"},
        {"en_US", {2024, 1, 7}, "2024-01-07 00:00:00.000"},
        {"en_GB", {2024, 1, 7}, "2024-01-07 00:00:00.000"},
        {"en_US", {2024, 1, 6}, "2023-12-31 00:00:00.000"},
        {"en_GB", {2024, 1, 8}, "2024-01-14 00:00:00.000"},
    };
    for (const std::string& zone : kZones) {
        for (const Case& c : cases) {
            norvane::testsupport::LocaleZone lz(zone, c.locale);
            Date d = qc::EncodeDateTime(c.date.y, c.date.m, c.date.d, 15, 45, 0);
            EXPECT_EQ(text(qc::RecodeDateTimeToFirstDayOfWeek(d)), c.expected)
                << zone << " " << c.locale;
        }
    }
}

TEST(RelativeDays, TodayTomorrowYesterdayAtTheDayEdges) {
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        ClockGuard clock(qc::EncodeDateTime(2024, 3, 5, 23, 59, 0).getTime());
        const int64_t start = qc::EncodeDate(2024, 3, 5).getTime();
        const int64_t next = qc::EncodeDate(2024, 3, 6).getTime();
        EXPECT_TRUE(qc::isToday(Date(start))) << zone;
        EXPECT_TRUE(qc::isToday(Date(next - 1))) << zone;
        EXPECT_FALSE(qc::isToday(Date(start - 1))) << zone;
        EXPECT_FALSE(qc::isToday(Date(next))) << zone;
        EXPECT_TRUE(qc::wasYesterday(Date(start - 1))) << zone;
        // This is two minutes after the clock's 23:59 and already tomorrow: the comparison goes by
        // local date, not by hours elapsed.
        const Date justAfter(next + 60000);
        EXPECT_TRUE(qc::isTomorrow(justAfter)) << zone;
        EXPECT_FALSE(qc::isToday(justAfter)) << zone;
        EXPECT_FALSE(qc::wasYesterday(justAfter)) << zone;
    }
}

TEST(RelativeDays, WholeLocalDaysAfterClocksGoBack) {
    norvane::testsupport::LocaleZone lz("Europe/Berlin");
    // 28 October 2024 00:30, the day after the 25-hour day.
    ClockGuard clock(qc::EncodeDateTime(2024, 10, 28, 0, 30, 0).getTime());
    // 00:10 on the 27th is 25 hours 20 minutes before the clock and still yesterday, while 23:50
    // on the 26th, just 20 minutes further back, is not. Dividing the difference by 24 hours could
    // not tell the two apart.
    EXPECT_TRUE(qc::wasYesterday(qc::EncodeDateTime(2024, 10, 27, 0, 10, 0)));
    EXPECT_TRUE(qc::wasYesterday(qc::EncodeDateTime(2024, 10, 27, 23, 50, 0)));
    EXPECT_FALSE(qc::wasYesterday(qc::EncodeDateTime(2024, 10, 26, 23, 50, 0)));
    EXPECT_TRUE(qc::isTomorrow(qc::EncodeDateTime(2024, 10, 29, 0, 0, 0)));
}

TEST(DateText, VisualTexts) {
    norvane::testsupport::LocaleZone lz("Europe/Berlin");
    ClockGuard clock(qc::EncodeDateTime(2024, 3, 5, 10, 0, 0).getTime());
    struct Case {
        qc::OptDate date;
        // Second argument of both functions: true allows the relative words and the dropped year,
        // false asks for the full date.
        bool flag;
        const char* withTime;
        const char* dateOnly;
    };
    // The dates are encoded while the table is built, so it must come after LocaleZone. With the
    // clock in 2024, 5 June loses its year; 5 March 2020 keeps it and is not Today, despite the
    // same day and month.
    const Case cases[] = {
        {qc::EncodeDateTime(2024, 3, 5, 9, 5, 0), true, "Today at 09:05", "Today"},
        {qc::EncodeDateTime(2024, 3, 6, 0, 0, 0), true, "Tomorrow at 00:00", "Tomorrow"},
        {qc::EncodeDateTime(2024, 3, 4, 23, 59, 0), true, "Yesterday at 23:59", "Yesterday"},
        {qc::EncodeDateTime(2024, 6, 5, 14, 7, 0), true, "5 Jun at 14:07", "5 Jun"},
        {qc::EncodeDateTime(2020, 3, 5, 14, 7, 0), true, "5 Mar 2020 at 14:07", "5 Mar 2020"},
        {qc::EncodeDateTime(2024, 3, 5, 9, 5, 0), false, "5 Mar 2024 at 09:05", "5 Mar 2024"},
        {std::nullopt, true, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qc::dateToStringVisual(c.date, c.flag), c.withTime);
        EXPECT_EQ(qc::onlyDateToStringVisual(c.date, c.flag), c.dateOnly);
    }
    EXPECT_EQ(qc::dateToStringVisual(qc::EncodeDateTime(2024, 3, 5, 9, 5, 0)), "Today at 09:05");
}

TEST(DateText, YearBoundaryOnTheFirstOfJanuary) {
    norvane::testsupport::LocaleZone lz("America/New_York");
    ClockGuard clock(qc::EncodeDateTime(2025, 1, 1, 8, 0, 0).getTime());
    // The relative word wins over the year: 31 December lies in another year and is still
    // Yesterday. The 30th is no longer relative, and 2024 differs from the clock's 2025, so its
    // year appears.
    EXPECT_EQ(qc::dateToStringVisual(qc::EncodeDateTime(2024, 12, 31, 20, 15, 0)),
              "Yesterday at 20:15");
    EXPECT_EQ(qc::dateToStringVisual(qc::EncodeDateTime(2024, 12, 30, 20, 15, 0)),
              "30 Dec 2024 at 20:15");
    EXPECT_EQ(qc::onlyDateToStringVisual(qc::EncodeDateTime(2024, 12, 30, 20, 15, 0)),
              "30 Dec 2024");
}

TEST(DateText, ReportTextsAndPatterns) {
    {
        norvane::testsupport::LocaleZone lz("UTC");
        EXPECT_EQ(qc::dateToStringForReports(qc::NullDate), "1 Jan 1970 at 00:00");
        EXPECT_EQ(qc::dateToStringForReports(std::nullopt), "");
        EXPECT_EQ(qc::onlyDateToStringForReports(qc::EncodeDate(2024, 3, 5)), "5 Mar 2024");
        EXPECT_EQ(qc::onlyMonthAndYearToStringForReports(qc::EncodeDate(2024, 3, 5)), "Mar 2024");
        // Here 0 and NullDate give an empty text, an absent date gives nullopt, and 1 millisecond
        // is already a real date. The report functions above differ: they print NullDate by its
        // instant.
        EXPECT_EQ(qc::convertDateToStringWithFormat(int64_t{0}, "d MMM yyyy"), "");
        EXPECT_EQ(qc::convertDateToStringWithFormat(qc::OptDate(qc::NullDate), "d MMM yyyy"),
                  std::optional<std::string>(""));
        EXPECT_EQ(qc::convertDateToStringWithFormat(qc::OptDate(), "d MMM yyyy"), std::nullopt);
        EXPECT_EQ(qc::convertDateToStringWithFormat(int64_t{1}, "d MMM yyyy"), "1 Jan 1970");
        EXPECT_THROW(qc::convertDateToStringWithFormat(int64_t{5}, "d MMM iiii"),
                     std::invalid_argument);
        EXPECT_EQ(qc::convertDateToStringWithFormat(int64_t{5}, "'quoted iiii' yyyy"),
                  "quoted iiii 1970");
    }
    norvane::testsupport::LocaleZone lz("GMT+03:00");
    EXPECT_EQ(qc::dateToStringForReports(qc::NullDate), "1 Jan 1970 at 03:00");
    EXPECT_EQ(qc::TimeToStrFormatted(Date(qc::EncodeDateTime(2024, 1, 2, 9, 5, 7).getTime() + 42)),
              "9:05:07:042");
    // One millisecond before the epoch gives an empty text, even though the local time in this
    // zone would be 02:59:59.999.
    EXPECT_EQ(qc::TimeToStrFormatted(Date(-1)), "");
}

TEST(DateText, MonthNamesFollowTheDefaultLocale) {
    norvane::testsupport::LocaleZone lz("UTC", "de_DE");
    EXPECT_EQ(qc::onlyDateToStringForReports(qc::EncodeDate(2024, 3, 5)), "5 März 2024");
    ClockGuard clock(qc::EncodeDateTime(2024, 3, 5, 10, 0, 0).getTime());
    EXPECT_EQ(qc::dateToStringVisual(qc::EncodeDateTime(2024, 3, 5, 9, 5, 0)), "Today at 09:05");
}

// Texts land in reports and files: the Gregorian calendar and ASCII digits under every locale
// (Thai Buddhist, Persian and Islamic calendars, Arabic and Persian digits); only the month
// and day names are the locale's.
TEST(DateText, GregorianAsciiDigitsAndTheLocalesNames) {
    struct Case {
        const char* locale;
        const char* report;   // d MMM yyyy 'at' HH:mm
        const char* pattern;  // yyyy-MM-dd EEE
    };
    const Case cases[] = {
        {"th_TH.UTF-8", "15 มิ.ย. 2024 at 12:30", "2024-06-15 ส."},
        {"fa_IR.UTF-8", "15 ژوئن 2024 at 12:30", "2024-06-15 شنبه"},
        {"ar_SA.UTF-8", "15 يونيو 2024 at 12:30", "2024-06-15 السبت"},
        {"ar_EG.UTF-8", "15 يونيو 2024 at 12:30", "2024-06-15 السبت"},
        {"en_US.UTF-8", "15 Jun 2024 at 12:30", "2024-06-15 Sat"},
    };
    norvane::testsupport::LocaleZone lz("UTC");
    const qc::Date when(1718454600042);  // 2024-06-15 12:30:00.042 UTC
    // 400 days later is 20 July 2025, so the date is neither next to the clock's day nor in its
    // year, and dateToStringVisual has to give the same full text as the report.
    ClockGuard clock(when.getTime() + 400 * kDay);
    for (const Case& c : cases) {
        norvane::testsupport::ProcessLocale locale(c.locale);
        EXPECT_EQ(qc::dateToStringForReports(when), c.report) << c.locale;
        EXPECT_EQ(qc::dateToStringVisual(when), c.report) << c.locale;
        EXPECT_EQ(qc::convertDateToStringWithFormat(when.getTime(), "yyyy-MM-dd EEE"), c.pattern)
            << c.locale;
        EXPECT_EQ(qc::TimeToStrFormatted(when), "12:30:00:042") << c.locale;
        EXPECT_EQ(qc::onlyMonthAndYearToStringForReports(when).substr(
                      qc::onlyMonthAndYearToStringForReports(when).size() - 5),
                  " 2024")
            << c.locale;
    }
}

TEST(DateText, DayNames) {
    // Index 1 is Sunday, the same numbering that getDayOfWeek returns; numbers outside 1 to 7 give
    // an empty text instead of an error.
    const char* names[] = {"",         "Sunday", "Monday",   "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday", ""};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(qc::getNameOfDayOfWeek_Safe(i), names[i]) << i;
    EXPECT_EQ(qc::getNameOfDayOfWeek_Safe(-1), "");
}

TEST(DateText, Durations) {
    struct Case {
        int64_t ms;
        const char* expected;
    };
    // Parts are cut, not rounded: 59999 stays at 59 seconds. From one hour on the seconds are
    // dropped, so 3661000 loses its last second. In a negative duration each nonzero part has its
    // own sign: -90000000 is 25 hours back.
    const Case cases[] = {
        {0, "0 min 0 sec"},
        {999, "0 min 0 sec"},
        {59999, "0 min 59 sec"},
        {61000, "1 min 1 sec"},
        {3600000, "1 hr 0 min"},
        {3661000, "1 hr 1 min"},
        {86400000, "1 days 0 hr 0 min"},
        {90061000, "1 days 1 hr 1 min"},
        {-61000, "-1 min -1 sec"},
        {-90000000, "-1 days -1 hr 0 min"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qc::ConvertDurationInMillisToUserFriendlyString(c.ms), c.expected) << c.ms;
}

TEST(DateText, ReadingDates) {
    for (const std::string& zone : kZones) {
        norvane::testsupport::LocaleZone lz(zone);
        struct Case {
            const char* text;
            bool ok;
            Ymd expected;
        };
        // Reading is as lenient as EncodeDate, so 32 January carries to 1 February, and a time
        // after the date is ignored: the result is local midnight.
        const Case cases[] = {
            {"Jan 5, 2024", true, {2024, 1, 5}},
            {"Jan 5, 2024 10:30", true, {2024, 1, 5}},
            {"Jan 32, 2024", true, {2024, 2, 1}},
            {"hello", false, {}},
            {"", false, {}},
        };
        for (const Case& c : cases) {
            ByRefDate holder;
            // The old value shows that a failed read clears the holder instead of leaving it as it
            // was.
            holder.value = 12345;
            EXPECT_EQ(qc::TryStrToDate(c.text, holder), c.ok) << c.text;
            if (!c.ok) {
                EXPECT_FALSE(holder.value.has_value()) << c.text;
                continue;
            }
            ASSERT_TRUE(holder.value.has_value());
            EXPECT_EQ(*holder.value,
                      qc::EncodeDate(c.expected.y, c.expected.m, c.expected.d).getTime())
                << c.text;
        }
    }
}

TEST(DateText, ReadingTimesOfDay) {
    norvane::testsupport::LocaleZone lz("GMT+03:00");
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    };
    // The result counts from midnight without the zone offset: 12:30 gives 45000000 under
    // GMT+03:00, where EncodeTime would give 34200000. 1:02:03 pm is 13:02:03, or 46800000 +
    // 123000. Unlike with dates, a field out of range or text after the time is refused.
    const Case cases[] = {{"12:30", true, 45000000},
                          {"25:00", false, 0},
                          {"1:02:03 pm", true, 46923000},
                          {"", false, 0},
                          {"x", false, 0},
                          {"12:30 and more", false, 0}};
    for (const Case& c : cases) {
        ByRefDate holder;
        holder.value = 777;
        EXPECT_EQ(qc::TryStrToTime(c.text, holder), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(holder.value, std::optional<int64_t>(c.ms)) << c.text;
        } else {
            EXPECT_FALSE(holder.value.has_value()) << c.text;
        }
    }
}
