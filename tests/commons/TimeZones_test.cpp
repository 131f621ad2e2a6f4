// The library's zones take the system's rules and abbreviations: through the date helpers, the
// standard date text and the files that carry it. Expected texts were each checked once with
// TZ=<zone> date -d <instant>.
#include "commons/qvTimeZones.h"

#include "commons/ByRefDate.h"
#include "commons/PropertiesCodec.h"
#include "commons/qorvelComn_Dates.h"
#include "commons/qvTzif.h"

#include "ZoneDir.h"
#include "support/LocaleZone.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qc = qorvel::commons::qorvelComn;
namespace tz = qorvel::commons::qvTimeZones;
using qorvel::commons::ByRefDate;
using qorvel::commons::ByRefInt;
using qorvel::commons::PropertiesCodec;

namespace {

constexpr int64_t kHourMs = 3'600'000;

int64_t utcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (qorvel::commons::qvDaysFromCivil(y, mo, d) * 86'400 + h * 3600 + mi * 60 + s) * 1000;
}

const int64_t kJuly2024 = utcMs(2024, 7, 1);
const int64_t kMarch2024 = utcMs(2024, 3, 5, 14, 3, 9) + 500;

std::string hourMinute(int64_t ms) {
    ByRefInt h, mi, s, milli;
    qc::DecodeTime(qc::Date(ms), h, mi, s, milli);
    return std::to_string(h.value) + ":" + std::to_string(mi.value);
}

void setTz(const std::optional<std::string>& tz) {
    if (tz)
        ::setenv("TZ", tz->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Sets TZ (unsets it for nullopt) and gives ICU's default back to the host's zone, which the
// library reads from TZ; restores both afterwards. Not thread-safe, like ZoneDir.
class HostTz {
public:
    explicit HostTz(const std::optional<std::string>& tz)
        : oldZone_(icu::TimeZone::createDefault()) {
        if (const char* old = std::getenv("TZ"))
            oldTz_ = old;
        setTz(tz);
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    }
    ~HostTz() {
        setTz(oldTz_);
        icu::TimeZone::adoptDefault(oldZone_.release());
    }
    HostTz(const HostTz&) = delete;
    HostTz& operator=(const HostTz&) = delete;

private:
    std::unique_ptr<icu::TimeZone> oldZone_;
    std::optional<std::string> oldTz_;
};

// The standard date text as the C library gives it in the zone TZ names.
std::string libcText(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Z %Y", &tm));
}

// A zone file cut short: it holds no zone.
std::string cutShort(const char* zone) {
    std::ifstream in(std::string("/usr/share/zoneinfo/") + zone, std::ios::binary);
    std::string bytes(100, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(SystemZones, CairoHasSummerTimeAgain) {
    // Set as ICU's own zone, as a host program does, and as a zone of the library: the rules
    // come from the system either way.
    for (bool icusOwn : {true, false}) {
        norvane::testsupport::LocaleZone restore("UTC");
        icu::TimeZone::adoptDefault(icusOwn ? icu::TimeZone::createTimeZone("Africa/Cairo")
                                            : tz::createTimeZone("Africa/Cairo").release());
        EXPECT_EQ(hourMinute(kJuly2024), "3:0") << icusOwn;
        EXPECT_EQ(qc::standardDateText(kJuly2024), "Mon Jul 01 03:00:00 EEST 2024") << icusOwn;
        EXPECT_EQ(qc::EncodeDateTime(2024, 7, 1, 3, 0, 0).getTime(), kJuly2024) << icusOwn;
        EXPECT_EQ(qc::getOnlyDateFromDateTimeUsingLong(kJuly2024), kJuly2024 - 3 * kHourMs)
            << icusOwn;
    }
}

TEST(SystemZones, LocalTimesAgreeWithTheSystem) {
    struct Case {
        const char* zone;
        int64_t at;
        const char* local;
        bool roundTrip;  // the local time names this instant alone
    } cases[] = {
        {"Africa/Cairo", utcMs(2022, 7, 1), "2022-07-01 02:00:00 EET", true},
        {"Europe/Berlin", utcMs(1850, 1, 1), "1850-01-01 00:53:28 LMT", true},
        {"Europe/Berlin", utcMs(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59 CET", true},
        {"Europe/Berlin", utcMs(2024, 3, 31, 1), "2024-03-31 03:00:00 CEST", true},
        {"Europe/Berlin", utcMs(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59 CEST", false},
        {"Europe/Berlin", utcMs(2024, 10, 27, 1), "2024-10-27 02:00:00 CET", false},
        {"Europe/Berlin", utcMs(2100, 7, 1), "2100-07-01 02:00:00 CEST", true},
        {"Europe/Berlin", utcMs(2300, 1, 15), "2300-01-15 01:00:00 CET", true},
        {"America/New_York", utcMs(1960, 1, 15, 12), "1960-01-15 07:00:00 EST", true},
        {"America/New_York", utcMs(2024, 3, 10, 7), "2024-03-10 03:00:00 EDT", true},
        {"America/New_York", utcMs(2024, 11, 3, 5, 59, 59), "2024-11-03 01:59:59 EDT", false},
        {"America/New_York", utcMs(2200, 7, 4, 12), "2200-07-04 08:00:00 EDT", true},
        {"Asia/Kolkata", utcMs(1942, 10, 1), "1942-10-01 06:30:00 +0630", true},
        {"Australia/Sydney", utcMs(2024, 4, 6, 15, 59, 59), "2024-04-07 02:59:59 AEDT", false},
        {"Australia/Sydney", utcMs(2024, 10, 5, 16), "2024-10-06 03:00:00 AEDT", true},
        {"Australia/Sydney", utcMs(2150, 7, 1), "2150-07-01 10:00:00 AEST", true},
    };
    for (const auto& c : cases) {
        norvane::testsupport::LocaleZone zone(c.zone);
        EXPECT_EQ(qc::convertDateToStringWithFormat(c.at, "yyyy-MM-dd HH:mm:ss zzz"), c.local)
            << c.zone;
        if (!c.roundTrip)
            continue;
        ByRefInt y, mo, d, h, mi, s, ms;
        qc::DecodeDate(qc::Date(c.at), &y, &mo, &d);
        qc::DecodeTime(qc::Date(c.at), h, mi, s, ms);
        EXPECT_EQ(
            qc::EncodeDateTime(y.value, mo.value, d.value, h.value, mi.value, s.value).getTime(),
            c.at)
            << c.zone << " " << c.local;
    }
}

// The formats behind file heads and stamps (the memory counters' report, the SQL dump): the
// Gregorian calendar and ASCII digits under any locale, the locale's month names.
TEST(SystemZones, FormatsAreGregorianWithAsciiDigits) {
    norvane::testsupport::LocaleZone lz("UTC");
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"fa_IR", "ژوئن15 123000"},
        {"ar_SA", "يونيو15 123000"},
        {"th_TH@numbers=thai", "มิ.ย.15 123000"},
        {"en_US@calendar=japanese", "Jun15 123000"},
    };
    for (const auto& c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        EXPECT_EQ(tz::format(1718454600000, icu::UnicodeString("MMMdd HHmmss"),
                             icu::Locale(c.locale), status),
                  c.expected)
            << c.locale;
        status = U_ZERO_ERROR;
        EXPECT_EQ(
            tz::format(1718454600000, icu::UnicodeString("yyyy"), icu::Locale(c.locale), status),
            "2024")
            << c.locale;
    }
}

TEST(SystemZones, ShortNamesAreTheDatabasesAbbreviations) {
    struct Case {
        const char* zone;
        int64_t at;
        const char* text;
    } cases[] = {
        {"Europe/Berlin", kMarch2024, "Tue Mar 05 15:03:09 CET 2024"},
        {"Europe/Berlin", kJuly2024, "Mon Jul 01 02:00:00 CEST 2024"},
        {"Asia/Kolkata", kMarch2024, "Tue Mar 05 19:33:09 IST 2024"},
        {"America/New_York", utcMs(1960, 1, 15, 12), "Fri Jan 15 07:00:00 EST 1960"},
        {"America/New_York", utcMs(1969, 7, 20, 20, 17), "Sun Jul 20 16:17:00 EDT 1969"},
        // As before.
        {"America/New_York", kMarch2024, "Tue Mar 05 09:03:09 EST 2024"},
        {"America/New_York", kJuly2024, "Sun Jun 30 20:00:00 EDT 2024"},
        {"UTC", kMarch2024, "Tue Mar 05 14:03:09 UTC 2024"},
        {"GMT", kMarch2024, "Tue Mar 05 14:03:09 GMT 2024"},
        {"GMT+0300", kMarch2024, "Tue Mar 05 17:03:09 GMT+3 2024"},
    };
    for (const auto& c : cases) {
        norvane::testsupport::LocaleZone zone(c.zone, "fr_FR");
        EXPECT_EQ(qc::standardDateText(c.at), c.text) << c.zone;
        ByRefDate holder;
        holder.value = c.at;
        EXPECT_EQ(holder.toString(), c.text) << c.zone;
        // The first line of a stored properties file (the scheduler's storage among them).
        EXPECT_EQ(PropertiesCodec::format({}, std::nullopt, c.at), "#" + std::string(c.text) + "\n")
            << c.zone;
    }
    // In any pattern: short names become the database's, the long name and quoted text stay.
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    EXPECT_EQ(qc::convertDateToStringWithFormat(kMarch2024, "z 'z' zz yyyy zzz"),
              "CET z CET 2024 CET");
    EXPECT_EQ(qc::convertDateToStringWithFormat(kMarch2024, "zzzz"),
              "Central European Standard Time");
}

TEST(SystemZones, VersionIsThatOfTzdataZi) {
    norvane::testsupport::ZoneDir unset("");
    std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ("# version " + tz::rulesVersion(), line);
}

TEST(SystemZones, CustomAndUnknownIdsStayIcus) {
    icu::UnicodeString id;
    const auto custom = tz::createTimeZone("GMT+0300");
    EXPECT_EQ(custom->getID(id), icu::UnicodeString("GMT+03:00"));
    EXPECT_EQ(custom->getRawOffset(), 3 * kHourMs);
    EXPECT_FALSE(tz::abbreviation(*custom, 0));
    EXPECT_EQ(tz::createTimeZone("No/Such_Zone")->getID(id), icu::UnicodeString("Etc/Unknown"));
    EXPECT_EQ(tz::createTimeZone("../../etc/passwd")->getID(id), icu::UnicodeString("Etc/Unknown"));

    // A zone newer than ICU's own rules exists all the same.
    const auto juarez = tz::createTimeZone("America/Ciudad_Juarez");
    EXPECT_EQ(juarez->getID(id), icu::UnicodeString("America/Ciudad_Juarez"));
    norvane::testsupport::LocaleZone zone("America/Ciudad_Juarez");
    EXPECT_EQ(qc::standardDateText(kJuly2024), "Sun Jun 30 18:00:00 MDT 2024");
}

TEST(SystemZones, ReplacedZoneFileIsReadAgain) {
    namespace fs = std::filesystem;
    norvane::testsupport::TempDir dir;
    fs::create_directory(dir.path() / "Test");
    const fs::path zoneFile = dir.path() / "Test" / "Zone";
    const fs::path next = dir.path() / "next";
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", zoneFile);
    fs::copy_file("/usr/share/zoneinfo/Asia/Kolkata", next);
    dir.file("Bad", "TZif but not really");
    norvane::testsupport::ZoneDir zones(dir.path().string());
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 1'000'000);
    tz::setRecheckClock(clock);
    auto shortName = [] { return tz::abbreviation(*tz::createTimeZone("Test/Zone"), kMarch2024); };

    EXPECT_EQ(shortName(), "CET");
    fs::rename(next, zoneFile);
    EXPECT_EQ(shortName(), "CET");  // looked at within the last second
    clock->advance(1000);
    EXPECT_EQ(shortName(), "IST");
    {
        norvane::testsupport::LocaleZone zone("Test/Zone");
        EXPECT_EQ(qc::standardDateText(kMarch2024), "Tue Mar 05 19:33:09 IST 2024");
    }
    fs::remove(zoneFile);
    clock->advance(1000);
    EXPECT_FALSE(shortName());
    // A file that holds no zone is ICU's business.
    icu::UnicodeString id;
    EXPECT_EQ(tz::createTimeZone("Bad")->getID(id), icu::UnicodeString("Etc/Unknown"));
    tz::setRecheckClock(nullptr);
}

TEST(SystemZones, DefaultZoneReadsTzAsTheCLibraryDoes) {
    namespace fs = std::filesystem;
    norvane::testsupport::TempDir dir;
    const std::string tokyo = (dir.path() / "tokyo").string();
    fs::copy_file("/usr/share/zoneinfo/Asia/Tokyo", tokyo);
    const std::optional<std::string> cases[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",  // a POSIX rule
        "<+0330>-3:30",                // a rule with a quoted name, no daylight time
        "AAA3BBB",                     // daylight time without dates: the United States' dates
        tokyo,                         // a zone file outside the zone directory
        ":" + tokyo,
        ":/etc/localtime",
        std::nullopt,  // unset: /etc/localtime
        "",            // empty: UTC
        ":Europe/Paris",
        "America/New_York",
        "/usr/share/zoneinfo/Australia/Sydney",
        "EST5EDT",  // a file of that name comes first
    };
    for (const auto& tz : cases) {
        HostTz host(tz);
        for (int64_t at : {utcMs(2024, 1, 15, 12), kJuly2024, utcMs(2024, 10, 27, 1, 30)})
            EXPECT_EQ(qc::standardDateText(at), libcText(at)) << (tz ? *tz : "(unset)");
    }
}

TEST(SystemZones, DefaultZoneLooksAtTzAndItsFileAgainAfterASecond) {
    namespace fs = std::filesystem;
    norvane::testsupport::TempDir dir;
    fs::create_directory(dir.path() / "Test");
    const fs::path other = dir.path() / "Test" / "Other";
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", dir.path() / "Test" / "Zone");
    fs::copy_file("/usr/share/zoneinfo/Asia/Kolkata", other);
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", dir.path() / "next");
    norvane::testsupport::ZoneDir zones(dir.path().string());
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 1'000'000);
    tz::setRecheckClock(clock);
    {
        HostTz host("Test/Zone");
        EXPECT_EQ(hourMinute(kMarch2024), "15:3");
        setTz("Test/Other");
        clock->advance(999);
        EXPECT_EQ(hourMinute(kMarch2024), "15:3");  // TZ was looked at within the last second
        clock->advance(1);
        EXPECT_EQ(qc::standardDateText(kMarch2024), "Tue Mar 05 19:33:09 IST 2024");
        fs::rename(dir.path() / "next", other);
        EXPECT_EQ(hourMinute(kMarch2024), "19:33");
        clock->advance(1000);
        EXPECT_EQ(qc::standardDateText(kMarch2024), "Tue Mar 05 15:03:09 CET 2024");
    }
    tz::setRecheckClock(nullptr);
}

// A zone file that holds no zone keeps the last good rules it had; one that never read is
// ICU's zone of that name (not UTC), with one warning.
TEST(SystemZones, UnreadableZoneFilesAreNotUtc) {
    namespace fs = std::filesystem;
    norvane::testsupport::TempDir dir;
    fs::create_directories(dir.path() / "right" / "Europe");
    fs::create_directory(dir.path() / "Europe");
    fs::create_directory(dir.path() / "Test");
    dir.file("Europe/Berlin", cutShort("Europe/Berlin"));
    dir.file("right/Europe/Berlin", cutShort("Europe/Berlin"));
    dir.file("cut", cutShort("Asia/Kolkata"));
    const fs::path zoneFile = dir.path() / "Test" / "Zone";
    fs::copy_file("/usr/share/zoneinfo/Asia/Kolkata", zoneFile);
    norvane::testsupport::ZoneDir zones(dir.path().string());
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 1'000'000);
    tz::setRecheckClock(clock);

    for (const char* name : {"Europe/Berlin", "right/Europe/Berlin"}) {
        HostTz host(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(hourMinute(kJuly2024), "2:0") << name;
        clock->advance(1000);
        EXPECT_EQ(hourMinute(kMarch2024), "15:3") << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(name), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    }
    {
        HostTz host("Test/Zone");
        EXPECT_EQ(qc::standardDateText(kMarch2024), "Tue Mar 05 19:33:09 IST 2024");
        fs::rename(dir.path() / "cut", zoneFile);
        clock->advance(1000);
        testing::internal::CaptureStderr();
        EXPECT_EQ(qc::standardDateText(kMarch2024), "Tue Mar 05 19:33:09 IST 2024");
        EXPECT_EQ(tz::abbreviation(*tz::createTimeZone("Test/Zone"), kMarch2024), "IST");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("last good rules"), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    tz::setRecheckClock(nullptr);
}

// The daylight flag is the zone file's, also where summer time starts together with a new
// standard offset. Winter time marked as daylight time (Dublin) is standard time of its own.
TEST(SystemZones, DaylightFlagIsTheZoneFiles) {
    struct Case {
        const char* zone;
        int64_t at;
        bool winterMarkedDaylight;
    } cases[] = {
        {"Europe/Berlin", kJuly2024, false},
        {"Europe/Berlin", kMarch2024, false},
        {"Europe/Lisbon", utcMs(1996, 4, 1), false},
        {"Europe/Moscow", utcMs(1991, 4, 1), false},
        {"Asia/Almaty", utcMs(1991, 4, 1), false},
        {"Europe/Kyiv", utcMs(1941, 9, 20), false},
        {"Europe/Kyiv", utcMs(1990, 7, 15), false},
        {"America/Scoresbysund", utcMs(2024, 4, 1), false},
        {"America/Scoresbysund", utcMs(2024, 12, 1), false},
        {"Europe/Dublin", kJuly2024, false},
        {"Europe/Dublin", kMarch2024, true},
    };
    for (const auto& c : cases) {
        setTz(c.zone);
        const std::time_t t = static_cast<std::time_t>(c.at / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        UErrorCode status = U_ZERO_ERROR;
        const bool daylight = tz::createTimeZone(c.zone)->inDaylightTime(c.at, status);
        if (c.winterMarkedDaylight) {
            EXPECT_EQ(tm.tm_isdst, 1) << c.zone;
            EXPECT_FALSE(daylight) << c.zone;
        } else {
            EXPECT_EQ(daylight, tm.tm_isdst > 0) << c.zone << " " << c.at;
        }
    }
    setTz(std::nullopt);
}

// Offsets and daylight flags at, just before and between every transition a zone file lists,
// and in the years its yearly rule covers alone, against the C library on the same file.
TEST(SystemZones, OffsetsAgreeWithTheCLibraryAroundEveryTransition) {
    const char* zones[] = {"Europe/Berlin",    "America/New_York", "Australia/Sydney",
                           "Europe/Lisbon",    "Europe/Moscow",    "America/Scoresbysund",
                           "Asia/Tehran",      "America/Santiago", "Pacific/Chatham",
                           "Africa/Casablanca"};
    for (const char* zone : zones) {
        std::ifstream in(std::string("/usr/share/zoneinfo/") + zone, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const auto tzif = qorvel::commons::qvTzifZone::decode(bytes);
        ASSERT_TRUE(tzif) << zone;
        std::vector<int64_t> instants;
        for (int64_t t : tzif->transitions()) {
            if (t > -(int64_t{1} << 31) && t < (int64_t{1} << 31) - 86'400)
                instants.insert(instants.end(), {t - 1, t, t + 43'200});
        }
        for (int year = 2030; year <= 2060; year += 3) {
            for (int month : {1, 4, 7, 10})
                instants.push_back(utcMs(year, month, 1) / 1000);
        }
        setTz(zone);
        const auto ours = tz::createTimeZone(zone);
        int wrong = 0;
        for (int64_t t : instants) {
            const std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            localtime_r(&tt, &tm);
            UErrorCode status = U_ZERO_ERROR;
            int32_t raw = 0, dst = 0;
            ours->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
            // Winter time marked as daylight time (Casablanca's Ramadan time) is standard time.
            const bool daylight = tm.tm_isdst > 0 && tm.tm_gmtoff * 1000 > raw;
            if ((raw + dst) / 1000 != tm.tm_gmtoff || (dst != 0) != daylight) {
                if (++wrong <= 3)
                    ADD_FAILURE() << zone << " at " << t << ": " << raw << "+" << dst << " against "
                                  << tm.tm_gmtoff << (tm.tm_isdst > 0 ? " daylight" : "");
            }
        }
        EXPECT_EQ(wrong, 0) << zone;
    }
    setTz(std::nullopt);
}

// Wall times resolve to the offsets ICU's own walk over the same rules gives, for every way of
// reading a skipped or repeated time, in every zone of the database.
TEST(SystemZones, WallTimesResolveAsIcusRulesDo) {
    const UTimeZoneLocalOption options[] = {UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER,
                                            UCAL_TZ_LOCAL_STANDARD_FORMER,
                                            UCAL_TZ_LOCAL_DAYLIGHT_LATTER};
    size_t zones = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator("/usr/share/zoneinfo/America")) {
        if (!entry.is_regular_file())
            continue;
        const std::string id = "America/" + entry.path().filename().string();
        const auto ours = tz::createTimeZone(id);
        const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(ours.get());
        ASSERT_NE(basic, nullptr) << id;
        // The same rules in a zone of ICU's own class.
        UErrorCode status = U_ZERO_ERROR;
        int32_t count = basic->countTransitionRules(status);
        std::vector<const icu::TimeZoneRule*> list(static_cast<size_t>(count));
        const icu::InitialTimeZoneRule* initial = nullptr;
        basic->getTimeZoneRules(initial, list.data(), count, status);
        ASSERT_TRUE(U_SUCCESS(status) && initial) << id;
        icu::RuleBasedTimeZone plain(icu::UnicodeString::fromUTF8(id), initial->clone());
        for (const icu::TimeZoneRule* rule : list)
            plain.addTransitionRule(rule->clone(), status);
        plain.complete(status);
        ASSERT_TRUE(U_SUCCESS(status)) << id;
        ++zones;
        std::vector<UDate> walls;
        icu::TimeZoneTransition tr;
        UDate at = -4e12;
        for (int n = 0; n < 400 && plain.getNextTransition(at, false, tr); ++n) {
            at = tr.getTime();
            for (int64_t d = -3 * kHourMs; d <= 3 * kHourMs; d += kHourMs / 2)
                walls.push_back(at + static_cast<UDate>(d + tr.getFrom()->getRawOffset()));
        }
        int wrong = 0;
        for (UDate wall : walls) {
            for (auto skipped : options) {
                for (auto repeated : options) {
                    int32_t raw1 = 0, dst1 = 0, raw2 = 0, dst2 = 0;
                    basic->getOffsetFromLocal(wall, skipped, repeated, raw1, dst1, status);
                    plain.getOffsetFromLocal(wall, skipped, repeated, raw2, dst2, status);
                    if ((raw1 != raw2 || dst1 != dst2) && ++wrong <= 3)
                        ADD_FAILURE() << id << " at wall " << wall << ": " << raw1 << "+" << dst1
                                      << " against " << raw2 << "+" << dst2;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << id;
    }
    EXPECT_GT(zones, 0u);
}

// Readers decode dates while the host changes ICU's default zone: a call that starts after a
// change has finished sees the new zone.
TEST(SystemZones, HostsChangeOfTheDefaultIsSeenAtOnce) {
    norvane::testsupport::LocaleZone restore("Europe/Berlin");
    constexpr int kReaders = 4;
    constexpr int kChanges = 40;
    const char* zones[] = {"Europe/Berlin", "Asia/Kolkata"};
    const char* expected[] = {"15:3", "19:33"};
    // Odd while a change is under way; 2 * i once change i is done.
    std::atomic<int> phase{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::atomic<int>> seen(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                const int before = phase.load();
                const std::string text = hourMinute(kMarch2024);
                if (before % 2 == 0 && before == phase.load() && text != expected[before / 2 % 2])
                    ++wrong;
                seen[r].store(before);
            }
        });
    }
    for (int i = 1; i <= kChanges; ++i) {
        phase.store(2 * i - 1);
        // ICU's own zone and the library's, in turn: both take the system's rules.
        icu::TimeZone::adoptDefault(i % 4 < 2 ? icu::TimeZone::createTimeZone(zones[i % 2])
                                              : tz::createTimeZone(zones[i % 2]).release());
        phase.store(2 * i);
        for (auto& s : seen) {
            while (s.load() < 2 * i)
                std::this_thread::yield();
        }
    }
    done.store(true);
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Zones made, cloned and formatted on several threads while files are looked at again.
TEST(SystemZones, ThreadsShareTheCache) {
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            const char* ids[] = {"Europe/Berlin", "Asia/Kolkata", "Africa/Cairo", "UTC"};
            const char* names[] = {"CET", "IST", "EET", "UTC"};
            for (int i = 0; i < 200; ++i) {
                const int k = (t + i) % 4;
                std::unique_ptr<icu::TimeZone> z(tz::createTimeZone(ids[k])->clone());
                if (tz::abbreviation(*z, kMarch2024) != names[k])
                    ++wrong;
                if (qc::standardDateText(kMarch2024) != "Tue Mar 05 15:03:09 CET 2024")
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
