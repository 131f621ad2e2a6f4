// The scheduler's date helpers, the standard date text, the broken-down time and the due rules
// of the six schedule kinds, asked directly.
#include "commons/qorvelComn_Dates.h"
#include "commons/scheduler/qvSchedulerBrokenTime.h"
#include "commons/scheduler/qvSchedulerComn.h"
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include "support/LocaleZone.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace qorvel::scheduler;
using qorvel::commons::ByRefInt;
namespace qc = qorvel::commons::qorvelComn;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
// A fixed 24 hours; a calendar day on which the clocks change is longer or shorter.
constexpr int64_t kDay = 86'400'000;

// Local wall time as epoch milliseconds, in the default zone in force at the call. It goes through
// EncodeDateTime, itself under test here, so tests that need an independent answer use literal
// millisecond values instead.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return qvSchedulerComn::EncodeDateTime(y, mo, d, h, mi, s).getTime();
}

// Fields out of range carry over instead of failing: 30 February 2024 is one day past the 29th and
// so 1 March, month 13 is January of the next year, day 0 is the last day of the month before, and
// 10:75 is 11:15.
TEST(SchedulerComn, LenientEncodingAndDecoding) {
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    EXPECT_EQ(qvSchedulerComn::EncodeDate(2024, 2, 30), qvSchedulerComn::EncodeDate(2024, 3, 1));
    EXPECT_EQ(qvSchedulerComn::EncodeDate(2023, 13, 1), qvSchedulerComn::EncodeDate(2024, 1, 1));
    EXPECT_EQ(qvSchedulerComn::EncodeDate(2024, 1, 0), qvSchedulerComn::EncodeDate(2023, 12, 31));
    EXPECT_EQ(qvSchedulerComn::EncodeDateTime(2024, 5, 10, 24, 0, 0),
              qvSchedulerComn::EncodeDate(2024, 5, 11));
    EXPECT_EQ(at(2024, 5, 10, 10, 75), at(2024, 5, 10, 11, 15));

    // A bare time is placed on 1 January 1970 in the default zone, which is why the date decoded
    // from it is 1970, 1, 1.
    const Date t = qvSchedulerComn::EncodeTime(10, 30, 0, 250);
    ByRefInt h, mi, s, ms, y, mo, d;
    qvSchedulerComn::DecodeTime(t, h, mi, s, ms);
    qvSchedulerComn::DecodeDate(t, &y, &mo, &d);
    EXPECT_EQ((std::vector<int>{h.value, mi.value, s.value, ms.value, y.value, mo.value, d.value}),
              (std::vector<int>{10, 30, 0, 250, 1970, 1, 1}));
    ByRefInt onlyMonth;
    // A null pointer skips that part, so callers can ask for the month alone.
    qvSchedulerComn::DecodeDate(Date(at(2024, 7, 9)), nullptr, &onlyMonth, nullptr);
    EXPECT_EQ(onlyMonth.value, 7);

    const Date date(at(2024, 5, 10, 17, 45, 12) + 345);
    const Date time(at(1999, 1, 2, 8, 30, 59) + 999);
    // The day comes from the first argument, and hours, minutes and seconds from the second. The
    // milliseconds of both, 345 and 999, are dropped.
    EXPECT_EQ(qvSchedulerComn::AddTimeToDate(date, time).getTime(), at(2024, 5, 10, 8, 30, 59));

    // Midnight of 1 January 1970 is 0 only in UTC; in Berlin it would be one hour earlier, at
    // -3600000.
    norvane::testsupport::LocaleZone utc("UTC");
    EXPECT_EQ(qvSchedulerComn::EncodeTime(0, 0, 0, 0).getTime(), 0);
    EXPECT_EQ(qvSchedulerComn::EncodeTime(25, 0, 0, 0).getTime(), kDay + kHour);
}

// The Buddhist and Persian calendars of Thai and Persian locales play no part (each locale set
// on purpose).
TEST(SchedulerComn, GregorianUnderEveryLocale) {
    for (const char* locale : {"th_TH", "fa_IR", "ja_JP@calendar=japanese"}) {
        norvane::testsupport::LocaleZone zone("UTC", locale);
        // With a Buddhist calendar the year 2024 would be read as a year 543 years earlier, so the
        // literal value would not match.
        EXPECT_EQ(at(2024, 3, 5, 14, 7, 9), 1709647629000LL) << locale;
        ByRefInt y, mo, d;
        qvSchedulerComn::DecodeDate(Date(1709647629000LL), &y, &mo, &d);
        EXPECT_EQ((std::vector<int>{y.value, mo.value, d.value}), (std::vector<int>{2024, 3, 5}))
            << locale;
        EXPECT_EQ(qvSchedulerComn::EncodeTime(1, 0, 0, 0).getTime(), kHour) << locale;
    }
}

// The hour decides first and the minute only on equal hours, so 9:59 comes before 10:00 although
// 59 is larger than 0. The hours are compared as plain numbers, which puts 30:00 after 23:59.
TEST(SchedulerComn, CompareTimes) {
    struct Case {
        int h1, m1, h2, m2, want;
    } cases[] = {{10, 5, 10, 5, 0}, {9, 59, 10, 0, -1}, {10, 0, 9, 59, 1},
                 {10, 6, 10, 5, 1}, {10, 4, 10, 5, -1}, {30, 0, 23, 59, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(qvSchedulerComn::compareTimes(c.h1, c.m1, c.h2, c.m2), c.want)
            << c.h1 << ":" << c.m1 << " vs " << c.h2 << ":" << c.m2;
}

// A wall time the zone skips maps to the moment of the change, a repeated one to its first
// occurrence.
TEST(SchedulerComn, DaylightSavingWallTimes) {
    // Both 02:00 and 02:30 fall into Berlin's skipped hour and give the same instant. New York's
    // 02:30 on 3 November lies after the repeated hour, so it has one meaning, in standard time.
    struct Case {
        const char* zone;
        int y, mo, d, h, mi;
        int64_t wantUtcMs;
    } cases[] = {
        {"Europe/Berlin", 2024, 3, 31, 2, 30, 1711846800000},     // 01:00Z = 03:00 CEST
        {"Europe/Berlin", 2024, 3, 31, 2, 0, 1711846800000},      // 01:00Z
        {"Europe/Berlin", 2024, 10, 27, 2, 30, 1729989000000},    // 00:30Z, still CEST
        {"America/New_York", 2024, 3, 10, 2, 30, 1710054000000},  // 07:00Z = 03:00 EDT
        {"America/New_York", 2024, 11, 3, 1, 30, 1730611800000},  // 05:30Z, still EDT
        {"America/New_York", 2024, 11, 3, 2, 30, 1730619000000},  // 07:30Z, EST
    };
    for (const auto& c : cases) {
        norvane::testsupport::LocaleZone zone(c.zone);
        EXPECT_EQ(at(c.y, c.mo, c.d, c.h, c.mi), c.wantUtcMs)
            << c.zone << " " << c.h << ":" << c.mi;
    }
}

// The broken time answers scheduled instants from its zone offset where no change lies near;
// it must agree with the calendar everywhere, on change days too.
TEST(SchedulerBrokenTime, ScheduledInstantAgreesWithTheCalendar) {
    // The zones differ in how they change: Lord Howe shifts by half an hour, Kolkata has an offset
    // of five and a half hours and no summer time. The six days after the various starts take in
    // changes in spring and autumn, and the days from 1 June serve as a quiet stretch.
    const char* zones[] = {"Europe/Berlin",       "America/New_York", "UTC",
                           "Australia/Lord_Howe", "Asia/Kolkata",     "America/Santiago"};
    const int64_t starts[] = {1711670400000 /* 2024-03-29 */, 1729728000000 /* 2024-10-24 */,
                              1712102400000 /* 2024-04-03 */, 1717200000000 /* 2024-06-01 */,
                              1709856000000 /* 2024-03-08 */, 1730419200000 /* 2024-11-01 */};
    for (const char* z : zones) {
        norvane::testsupport::LocaleZone zone(z);
        for (int64_t start : starts) {
            // A step of 5 hours 17 minutes takes the samples to different times of day, both
            // before and after a change on the same date.
            for (int64_t now = start; now < start + 6 * kDay; now += 5 * kHour + 17 * kMin) {
                const qvSchedulerBrokenTime bt{Date(now)};
                for (int h = 0; h < 24; ++h) {
                    for (int mi : {0, 15, 30, 59}) {
                        // Stops at the first difference, since one wrong offset would repeat
                        // through many of the inner rounds.
                        ASSERT_EQ(bt.scheduledInstant(bt.gDay, h, mi),
                                  at(bt.gYear, bt.gMonth, bt.gDay, h, mi))
                            << z << " now " << now << " at " << h << ":" << mi;
                    }
                }
                // Day and minute are both out of range: the day runs past the end of the month,
                // and 7:00 less 90 minutes is 05:30. Forty days ahead the offset may differ from
                // the one at now, so that offset cannot simply be reused.
                EXPECT_EQ(bt.scheduledInstant(bt.gDay + 40, 7, -90),
                          at(bt.gYear, bt.gMonth, bt.gDay + 40, 7, -90))
                    << z;
            }
        }
    }
}

TEST(SchedulerBrokenTime, Fields) {
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    const qvSchedulerBrokenTime bt{Date(at(2008, 8, 4, 0, 9, 0))};
    // Days of the week count from Sunday as 1, so this Monday gives 2. Months count from 1.
    EXPECT_EQ((std::vector<int>{bt.gDay, bt.gMonth, bt.gYear, bt.gHours, bt.gMins, bt.gSecs,
                                bt.gDayOfWeek}),
              (std::vector<int>{4, 8, 2008, 0, 9, 0, 2}));
    EXPECT_TRUE(bt.isMon());
    EXPECT_FALSE(bt.isSun() || bt.isTue() || bt.isWed() || bt.isThu() || bt.isFri() || bt.isSat());
    // Despite its name, gMilliseconds holds the full epoch time and not the fraction of the
    // second.
    EXPECT_EQ(bt.gMilliseconds, bt.gDate.getTime());
}

// The system's rules, not those compiled into ICU: Egypt has kept summer time again since 2023
// (checked with TZ=Africa/Cairo date -d 2024-07-01T00:00:00Z).
TEST(SchedulerBrokenTime, CairoSummerTime) {
    const int64_t july = 1719792000000;  // 2024-07-01 00:00 UTC
    // Its destructor puts the earlier default zone back, which covers the zone adopted below as
    // well.
    norvane::testsupport::LocaleZone restore("UTC");
    // As a host program sets it: ICU's own zone of that name.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Africa/Cairo"));
    const qvSchedulerBrokenTime bt{Date(july)};
    // 03:00 is UTC plus three hours, summer time. Rules without summer time would give 02:00.
    EXPECT_EQ((std::vector<int>{bt.gYear, bt.gMonth, bt.gDay, bt.gHours, bt.gMins}),
              (std::vector<int>{2024, 7, 1, 3, 0}));
    EXPECT_EQ(bt.scheduledInstant(1, 3, 0), july);
    EXPECT_EQ(bt.scheduledInstant(1, 2, 0), july - kHour);
    EXPECT_EQ(at(2024, 7, 1, 3), july);
    EXPECT_EQ(qc::standardDateText(july), "Mon Jul 01 03:00:00 EEST 2024");
}

// Zone and locale vary separately: the offset and the abbreviation follow the zone, while the
// names of day and month stay English under German and French locales. The half second in the
// value is cut off.
TEST(StandardDateText, EnglishInTheDefaultZone) {
    struct Case {
        const char* zone;
        const char* locale;
        const char* want;
    } cases[] = {
        {"UTC", "en_US", "Tue Mar 05 14:03:09 UTC 2024"},
        {"America/New_York", "en_US", "Tue Mar 05 09:03:09 EST 2024"},
        {"America/New_York", "de_DE", "Tue Mar 05 09:03:09 EST 2024"},
        {"Europe/Berlin", "fr_FR", "Tue Mar 05 15:03:09 CET 2024"},
        {"Asia/Kolkata", "en_US", "Tue Mar 05 19:33:09 IST 2024"},
    };
    for (const auto& c : cases) {
        norvane::testsupport::LocaleZone zone(c.zone, c.locale);
        EXPECT_EQ(qc::standardDateText(1709647389500), c.want) << c.zone;
    }
}

// ---- the kinds' due rules ----

bool due(qvSchedulerDTime& time, int64_t nowMs, int64_t lastRunMs) {
    // Overwrites the last run before each question, so one object can serve many checks without
    // carrying a state from one to the next.
    time.setLastRunTimeOnInit(Date(lastRunMs));
    return time.hasToRunNow(qvSchedulerBrokenTime{Date(nowMs)});
}

// Holds the zone for the whole test, so that the wall times built by at and the broken-down time
// taken from them agree.
class Kinds : public ::testing::Test {
protected:
    norvane::testsupport::LocaleZone zone{"Europe/Berlin"};
};

TEST_F(Kinds, EveryDay) {
    qvSchedulerDTime_EveryDay t("ed");
    t.Sun = true;
    t.Hours = 10;
    t.Mins = 5;
    // 2024-08-04 is a Sunday.
    const int64_t sat = at(2024, 8, 3, 12);
    // Due means that now has reached the day's scheduled instant and the last run lies before that
    // instant. One second early is too soon, and a last run at exactly 10:05 closes the day.
    EXPECT_FALSE(due(t, at(2024, 8, 4, 10, 4, 59), sat));
    EXPECT_TRUE(due(t, at(2024, 8, 4, 10, 5), sat));
    EXPECT_FALSE(due(t, at(2024, 8, 4, 10, 5, 30), at(2024, 8, 4, 10, 5)));
    // A missed time is made up for later on the same day, here at 18:00 for 10:05.
    EXPECT_TRUE(due(t, at(2024, 8, 4, 18), at(2024, 7, 28, 10, 5)));
    // The catch-up ends with the day: on Monday, Sunday's missed time is no longer due.
    EXPECT_FALSE(due(t, at(2024, 8, 5, 18), sat));
    // A last run later than now (the clock was set back) keeps the day quiet.
    EXPECT_FALSE(due(t, at(2024, 8, 4, 11), at(2024, 8, 4, 12)));
    // The epoch makes the first matching day and time due.
    EXPECT_TRUE(due(t, at(2024, 8, 4, 10, 5), 0));

    qvSchedulerDTime_EveryDay none("none");
    EXPECT_FALSE(due(none, at(2024, 8, 4, 12), 0));
    // Listed from Sunday on, because 4 August 2024 is a Sunday: index d is both the flag and the
    // day 4 + d. Each flag may fire on its own day only.
    bool qvSchedulerDTime_EveryDay::*flags[] = {
        &qvSchedulerDTime_EveryDay::Sun, &qvSchedulerDTime_EveryDay::Mon,
        &qvSchedulerDTime_EveryDay::Tue, &qvSchedulerDTime_EveryDay::Wed,
        &qvSchedulerDTime_EveryDay::Thu, &qvSchedulerDTime_EveryDay::Fri,
        &qvSchedulerDTime_EveryDay::Sat};
    for (int flag = 0; flag < 7; ++flag) {
        qvSchedulerDTime_EveryDay one("one");
        one.*flags[flag] = true;
        for (int d = 0; d < 7; ++d)
            EXPECT_EQ(due(one, at(2024, 8, 4 + d, 23), 0), d == flag) << flag << " on " << d;
    }
}

TEST_F(Kinds, EveryMins) {
    qvSchedulerDTime_EveryMins t("em");
    t.Mins = 300;
    const int64_t noon = at(2024, 8, 4, 12);
    // The interval has to be exceeded, not just reached: 300 minutes after 12:00 is 17:00, which
    // is not yet due, and one millisecond later is.
    EXPECT_FALSE(due(t, at(2024, 8, 4, 17), noon));
    EXPECT_TRUE(due(t, at(2024, 8, 4, 17) + 1, noon));
    EXPECT_TRUE(due(t, noon, 0));
    // With a last run in the future the elapsed time is negative, so nothing is due until the
    // interval has passed from that later moment: 13:00 plus five hours, and one millisecond more.
    EXPECT_FALSE(due(t, noon, noon + kHour));
    EXPECT_TRUE(due(t, noon + 6 * kHour + 1, noon + kHour));
    // The product of minutes and 60,000 must be computed in 64 bits; a signed 32-bit integer ends
    // at 2,147,483,647.
    t.Mins = 50'000;  // 3,000,000,000 ms: past 32 bits
    EXPECT_FALSE(due(t, 3'000'000'000, 0));
    EXPECT_TRUE(due(t, 3'000'000'001, 0));
    t.Mins = 0;
    // With an interval of zero, any elapsed millisecond is enough, but the very instant of the
    // last run is not.
    EXPECT_TRUE(due(t, noon + 1, noon));
    EXPECT_FALSE(due(t, noon, noon));
}

TEST_F(Kinds, EveryMonthAndYearAndOneTime) {
    qvSchedulerDTime_EveryMonth m("m");
    m.Day = 31;
    m.Hours = 0;
    // Day 31 is not moved to the 30th in a shorter month: April passes without a firing.
    for (int d = 1; d <= 30; ++d)
        EXPECT_FALSE(due(m, at(2024, 4, d, 23, 59), 0)) << "April " << d;
    EXPECT_TRUE(due(m, at(2024, 5, 31, 0), 0));
    m.Day = 30;
    for (int d = 1; d <= 29; ++d)
        EXPECT_FALSE(due(m, at(2024, 2, d, 23, 59), 0)) << "February " << d;
    // Day 0 is not taken as the last day of the month before, unlike in the lenient date encoding.
    m.Day = 0;
    EXPECT_FALSE(due(m, at(2024, 5, 1, 12), 0));

    qvSchedulerDTime_EveryYear y("y");
    y.Month = 2;
    y.Day = 29;
    y.Hours = 10;
    y.Mins = 20;
    EXPECT_TRUE(due(y, at(2024, 2, 29, 10, 20), at(2023, 3, 1)));
    EXPECT_FALSE(due(y, at(2024, 2, 29, 10, 19), at(2023, 3, 1)));
    EXPECT_FALSE(due(y, at(2024, 3, 29, 10, 20), at(2023, 3, 1)));
    for (int d = 1; d <= 28; ++d)
        EXPECT_FALSE(due(y, at(2023, 2, d, 23), 0));
    EXPECT_FALSE(due(y, at(2023, 3, 1, 23), 0));  // no leap day: no firing on 1 March

    qvSchedulerDTime_OneTime o("o");
    o.Year = 2008;
    o.Month = 8;
    o.Day = 4;
    o.Hours = 0;
    o.Mins = 9;
    EXPECT_TRUE(due(o, at(2008, 8, 4, 0, 9), at(2008, 8, 4, 0, 8, 59)));
    // The last run equals the scheduled instant, so ten seconds later the time counts as done.
    EXPECT_FALSE(due(o, at(2008, 8, 4, 0, 9, 10), at(2008, 8, 4, 0, 9)));
    EXPECT_FALSE(due(o, at(2008, 8, 4, 0, 8), 0));
    // Year, month and day must all match; a later date does not make up for a missed one.
    EXPECT_FALSE(due(o, at(2009, 8, 4, 0, 9), 0));
    EXPECT_FALSE(due(o, at(2008, 8, 5, 0, 9), 0));
}

TEST_F(Kinds, LastDayOfMonth) {
    qvSchedulerDTime_EveryMonthLastDay t("ld");
    t.Hours = 16;
    t.Mins = 7;
    EXPECT_TRUE(due(t, at(2024, 2, 29, 16, 7), 0));
    EXPECT_FALSE(due(t, at(2024, 2, 28, 16, 7), 0));
    EXPECT_TRUE(due(t, at(2023, 2, 28, 16, 7), 0));
    // Counts back from the last day: 31 less 1 is 30 January.
    t.LastButPriorDays = 1;
    EXPECT_TRUE(due(t, at(2024, 1, 30, 16, 7), 0));
    EXPECT_FALSE(due(t, at(2024, 1, 31, 16, 7), 0));
    // In January 31 less 30 is the 1st. In April 30 less 30 is day 0, which does not exist, so
    // that month has no firing.
    t.LastButPriorDays = 30;
    EXPECT_TRUE(due(t, at(2024, 1, 1, 16, 7), 0));
    EXPECT_FALSE(due(t, at(2024, 4, 1, 16, 7), 0));
    // A negative count would point to 32 January, past the end of the month, and is never due
    // here.
    t.LastButPriorDays = -1;
    EXPECT_FALSE(due(t, at(2024, 1, 31, 16, 7), 0));

    EXPECT_EQ(t.getLastDayOfMonth(Date(at(2024, 4, 17, 9))), 30);
    EXPECT_EQ(t.getLastDayOfMonth(Date(at(2024, 2, 15))), 29);
    // The 31st of March 2024 has no 02:30 in Berlin: only the month counts.
    EXPECT_EQ(t.getLastDayOfMonth(Date(at(2024, 3, 15, 2, 30))), 31);
    // The day must lie between 1 and the length of the month of the given date, so 29 holds for
    // February 2024 and fails for February 2023.
    EXPECT_FALSE(t.isLastDayValid(32, Date(at(2024, 1, 5))));
    EXPECT_FALSE(t.isLastDayValid(0, Date(at(2024, 1, 5))));
    EXPECT_TRUE(t.isLastDayValid(29, Date(at(2024, 2, 5))));
    EXPECT_FALSE(t.isLastDayValid(29, Date(at(2023, 2, 5))));
}

}  // namespace
