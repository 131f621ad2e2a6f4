// The zone-file decoder and the POSIX TZ rules. Expected values were each checked once against
// the C library's reading of the same zone or rule: TZ=<zone or rule> date -d <instant>.
#include "commons/qvTzif.h"

#include "ZoneDir.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace qorvel::commons;

namespace {

// Checks time zone decoding from three sides: instants looked up in the system's own zone files,
// POSIX rule strings parsed alone, and small TZif images built in memory. The table tests turn
// civil times into epoch seconds with utc(), ask typeAt() and compare offset, daylight flag and
// abbreviation together. Spec describes a zone file and its bytes() serialises it; tests change a
// field beforehand or patch the finished bytes to reach one path of the decoder. Later tests use
// temporary directories to cover the version lookup and the bounded reading of files.
constexpr int64_t kHour = 3600;

// Whole days since 1970-01-01 times 86,400 plus the time of day: utc(1970, 1, 2, 1) is 86,400 +
// 3,600 = 90,000, and dates before 1970 come out negative. The time fields are added as they are,
// without a range check.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return qvDaysFromCivil(y, mo, d) * 86'400 + h * kHour + mi * 60 + s;
}

// Reads from a fixed directory, so a configured zone directory has no influence here. An empty
// result means that the file could not be read or that its bytes were refused; the caller cannot
// tell which.
std::optional<qvTzifZone> systemZone(const std::string& id) {
    qvFileIdentity identity;
    const auto bytes = qvReadZoneFile("/usr/share/zoneinfo/" + id, identity);
    if (!bytes)
        return std::nullopt;
    return qvTzifZone::decode(*bytes);
}

struct Expect {
    const char* zone;  // a zone id or a POSIX rule
    int64_t at;
    // Seconds east of UTC, the opposite sign of a POSIX rule: "CET-1" gives 3600 and "EST5" gives
    // -18000. The tables fill it from 64-bit products of kHour, which braces accept because they
    // are constant and fit.
    int32_t offset;
    bool dst;
    const char* abbreviation;
};

TEST(TzifZone, AgreesWithTheSystemsDatabase) {
    // Many rows come in pairs, the last second before a change and the change itself. New York
    // springs forward at 02:00 EST, which is 07:00 UTC, so 06:59:59 still expects -5 hours and
    // 07:00:00 expects -4. The 3208 seconds of Berlin's mean time are 53 min 28 s, so offsets must
    // keep their seconds.
    const Expect cases[] = {
        // Egypt's summer time since 2023, which ICU 72's own rules lack.
        {"Africa/Cairo", utc(2024, 7, 1), 3 * kHour, true, "EEST"},
        {"Africa/Cairo", utc(2022, 7, 1), 2 * kHour, false, "EET"},
        // Before the first transition: local mean time.
        {"Europe/Berlin", utc(1850, 1, 1), 3208, false, "LMT"},
        {"Europe/Berlin", utc(1900, 1, 1), kHour, false, "CET"},
        {"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), kHour, false, "CET"},
        {"Europe/Berlin", utc(2024, 3, 31, 1), 2 * kHour, true, "CEST"},
        {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 59), 2 * kHour, true, "CEST"},
        {"Europe/Berlin", utc(2024, 10, 27, 1), kHour, false, "CET"},
        // Beyond the last transition of the file (2037): the footer's rule.
        {"Europe/Berlin", utc(2100, 7, 1), 2 * kHour, true, "CEST"},
        {"Europe/Berlin", utc(2300, 1, 15), kHour, false, "CET"},
        {"America/New_York", utc(1960, 1, 15, 12), -5 * kHour, false, "EST"},
        {"America/New_York", utc(1960, 7, 15, 12), -4 * kHour, true, "EDT"},
        {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -5 * kHour, false, "EST"},
        {"America/New_York", utc(2024, 3, 10, 7), -4 * kHour, true, "EDT"},
        {"America/New_York", utc(2024, 11, 3, 5, 59, 59), -4 * kHour, true, "EDT"},
        {"America/New_York", utc(2024, 11, 3, 6), -5 * kHour, false, "EST"},
        {"America/New_York", utc(2200, 7, 4, 12), -4 * kHour, true, "EDT"},
        {"America/New_York", utc(2200, 12, 25, 12), -5 * kHour, false, "EST"},
        {"Asia/Kolkata", utc(2024, 1, 1), 5 * kHour + 1800, false, "IST"},
        {"Asia/Kolkata", utc(1942, 10, 1), 6 * kHour + 1800, true, "+0630"},
        {"Australia/Sydney", utc(2024, 4, 6, 15, 59, 59), 11 * kHour, true, "AEDT"},
        {"Australia/Sydney", utc(2024, 4, 6, 16), 10 * kHour, false, "AEST"},
        {"Australia/Sydney", utc(2024, 10, 5, 15, 59, 59), 10 * kHour, false, "AEST"},
        {"Australia/Sydney", utc(2024, 10, 5, 16), 11 * kHour, true, "AEDT"},
        {"Australia/Sydney", utc(2150, 1, 1), 11 * kHour, true, "AEDT"},
        {"Australia/Sydney", utc(2150, 7, 1), 10 * kHour, false, "AEST"},
        {"UTC", utc(1960, 7, 1), 0, false, "UTC"},
        {"GMT", utc(2024, 7, 1), 0, false, "GMT"},
    };
    for (const auto& c : cases) {
        const auto zone = systemZone(c.zone);
        // A zone that did not load ends the test here, before it is dereferenced; a wrong value
        // below is reported and the loop goes on.
        ASSERT_TRUE(zone) << c.zone;
        EXPECT_EQ(zone->typeAt(c.at), (qvTzifType{c.offset, c.dst, c.abbreviation}))
            << c.zone << " at " << c.at;
    }
}

TEST(PosixTz, RulesAgreeWithTheCLibrary) {
    // A change is given in the local time in force just before it, and at 02:00 when the rule
    // names no time. For M3.4.4/26 in 2024 the fourth Thursday of March is the 28th; 26 hours
    // after its start is 02:00 on the 29th, and with 2 hours of offset taken off that is 00:00 UTC
    // on the 29th, where IDT begins.
    const Expect cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 0, 59, 59), kHour, false, "CET"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 1), 2 * kHour, true, "CEST"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 10, 27, 1), kHour, false, "CET"},
        // A change before midnight (-1 hour) and at it.
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2024, 3, 31, 0, 59, 59), -2 * kHour, false, "-02"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2024, 3, 31, 1), -kHour, true, "-01"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2024, 10, 27, 0, 59, 59), -kHour, true, "-01"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", utc(2024, 10, 27, 1), -2 * kHour, false, "-02"},
        // A change at 26:00, past the day's end.
        {"IST-2IDT,M3.4.4/26,M10.5.0", utc(2024, 3, 28, 23, 59, 59), 2 * kHour, false, "IST"},
        {"IST-2IDT,M3.4.4/26,M10.5.0", utc(2024, 3, 29), 3 * kHour, true, "IDT"},
        {"IST-2IDT,M3.4.4/26,M10.5.0", utc(2024, 10, 26, 22, 59, 59), 3 * kHour, true, "IDT"},
        {"IST-2IDT,M3.4.4/26,M10.5.0", utc(2024, 10, 26, 23), 2 * kHour, false, "IST"},
        // Southern hemisphere: daylight time across the new year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2024, 4, 6, 15, 59, 59), 11 * kHour, true, "AEDT"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2024, 4, 6, 16), 10 * kHour, false, "AEST"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 1, 1), 11 * kHour, true, "AEDT"},
        {"<+0330>-3:30", utc(2024, 6, 1), 3 * kHour + 1800, false, "+0330"},
        // Julian days never count 29 February; zero-based ones do.
        {"XXX3YYY,J60/2,J300/2", utc(2024, 2, 29, 12), -3 * kHour, false, "XXX"},
        {"XXX3YYY,J60/2,J300/2", utc(2024, 3, 1, 4, 59, 59), -3 * kHour, false, "XXX"},
        {"XXX3YYY,J60/2,J300/2", utc(2024, 3, 1, 5), -2 * kHour, true, "YYY"},
        {"XXX3YYY,J60/2,J300/2", utc(2023, 3, 1, 5), -2 * kHour, true, "YYY"},
        {"XXX3YYY,40/2,J300/2", utc(2024, 10, 27, 3, 59, 59), -2 * kHour, true, "YYY"},
        {"XXX3YYY,40/2,J300/2", utc(2024, 10, 27, 4), -3 * kHour, false, "XXX"},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 10, 7), -4 * kHour, true, "EDT"},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 11, 3, 6), -5 * kHour, false, "EST"},
    };
    for (const auto& c : cases) {
        const auto rule = qvPosixTz::parse(c.zone);
        ASSERT_TRUE(rule) << c.zone;
        EXPECT_EQ(rule->typeAt(c.at), (qvTzifType{c.offset, c.dst, c.abbreviation}))
            << c.zone << " at " << c.at;
    }
}

TEST(PosixTz, RefusesWhatIsNoRule) {
    // Several entries lie one step past a limit: weeks run from 1 to 5, weekdays from 0 to 6, J
    // days from 1 to 365 and zero-based days from 0 to 365. The whole text must be used up, so
    // even one trailing blank is refused. Daylight time without dates is refused too, since POSIX
    // leaves the choice of dates to the implementation.
    for (const char* text : {
             "",
             "CE-1",                          // name too short
             "<AB>3",                         // quoted name too short
             "CET",                           // no offset
             "CET-25",                        // offset beyond 24 hours
             "CET-1x",                        // trailing text
             "CET-1CEST",                     // daylight time without dates
             "CET-1CEST,M3.5.0",              // one date
             "CET-1CEST,M13.5.0,M10.5.0",     // month 13
             "CET-1CEST,M3.6.0,M10.5.0",      // week 6
             "CET-1CEST,M3.5.7,M10.5.0",      // weekday 7
             "CET-1CEST,M3.5.0/168,M10.5.0",  // beyond 167 hours
             "CET-1CEST,M3.5.0,M10.5.0/3 ",   // trailing blank
             "XXX3YYY,J0,J300",               // Julian day 0
             "XXX3YYY,J366,J300",             // Julian day 366
             "XXX3YYY,366,300",               // zero-based day 366
         }) {
        EXPECT_FALSE(qvPosixTz::parse(text)) << text;
    }
}

// One type for good, whether the rule has no daylight time, daylight time all year or a period
// empty every year; a period empty only in some years, or change times that cross the year's
// end, still change.
TEST(PosixTz, FixedOnlyWhenNoYearChanges) {
    struct Case {
        const char* rule;
        // Null means that the rule still changes between two types, so fixedType() must return
        // null as well.
        const char* fixed;  // abbreviation of the one type, or null
    };
    // J100/0 starts at 00:00 with UTC-5 and J100/1 ends at 01:00 with UTC-4; both are 05:00 UTC,
    // so the daylight period has no length. With J1/-4 and J365/28 the end falls at 06:00 UTC on 1
    // January, after the next start at 23:00 UTC on 31 December, so standard time never returns.
    // For M2.5.0/0 and 59/0 the order turns when 29 February is a Sunday, as in 2004: the end is
    // at 02:00 UTC and the start at 03:00.
    const Case cases[] = {
        {"EST5", "EST"},
        {"EST5EDT,M3.2.0,M11.1.0", nullptr},
        {"EST5EDT,J100/0,J100/1", "EST"},      // start and end at the same instant
        {"XXX3YYY,J1/-4,J365/28", "YYY"},      // from before the year to after it
        {"EST5EDT4,0/0,J365/25", nullptr},     // the C library's first hours of standard time
        {"AAA3BBB,M2.5.0/0,59/0", nullptr},    // the changes' order differs between years
        {"AAA3BBB,J365/100,M6.1.0", nullptr},  // the start falls in the next year
        {"AAA3BBB,J365/167,J1/-167", "AAA"},   // both changes in the neighbouring years
        {"<A23456789012345678901234567890123>-1<B23456789012345678901234567890123>,M3.5.0,M10.5.0",
         nullptr},
    };
    for (const Case& c : cases) {
        const auto rule = qvPosixTz::parse(c.rule);
        ASSERT_TRUE(rule) << c.rule;
        const qvTzifType* fixed = rule->fixedType();
        if (c.fixed) {
            // The assertion stops the test before a null pointer is dereferenced. The abbreviation
            // then tells which of the rule's two types was taken as the lasting one.
            ASSERT_NE(fixed, nullptr) << c.rule;
            EXPECT_EQ(fixed->abbreviation, c.fixed) << c.rule;
        } else {
            EXPECT_EQ(fixed, nullptr) << c.rule;
        }
    }
}

// ---- zone files built here ----

void be(std::string& out, uint64_t v, int width) {
    // Highest byte first, as TZif stores its numbers: be(out, 0x0102, 4) appends 0, 0, 1, 2.
    // Negative values arrive cast to unsigned and keep their two's complement bytes.
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The defaults describe a file that decodes, so a test need only change what it is about. The
// header takes its transition count from `times` alone; `typeOf` must be kept at the same length,
// or the arrays after it are read from the wrong place.
struct Spec {
    struct Type {
        int32_t offset;
        uint8_t dst;
        // Byte position in `chars`, not the number of a name: "CET" and its NUL fill bytes 0 to 3,
        // so "CEST" starts at 4.
        uint8_t index;
    };
    char version = '2';
    std::vector<int64_t> times{utc(2000, 3, 26, 1), utc(2000, 10, 29, 1)};
    // The type that begins at the transition of the same position: daylight time in March,
    // standard time in October. Instants before the first transition get type 0 here.
    std::vector<uint8_t> typeOf{1, 0};
    std::vector<Type> types{{3600, 0, 0}, {7200, 1, 4}};
    // The length is passed because the text contains NULs; built from the literal alone, the
    // string would end after "CET".
    std::string chars{"CET\0CEST\0", 9};
    uint32_t leaps = 0;
    std::string footer = "\nCET-1CEST,M3.5.0,M10.5.0/3\n";

    std::string bytes() const {
        // A header is 4 bytes of magic, 1 of version, 15 unused and six 4-byte counts, 44 in all.
        // The first two counts stay 0 because no indicator arrays are written; leap seconds,
        // transitions, types and abbreviation bytes follow in that order. With `empty` set the
        // counts are 0, so no data follows that header.
        auto header = [&](char v, bool empty) {
            std::string h = "TZif";
            h.push_back(v);
            h.append(15, '\0');
            for (uint64_t count :
                 {uint64_t{0}, uint64_t{0}, uint64_t{leaps}, uint64_t{times.size()},
                  uint64_t{types.size()}, uint64_t{chars.size()}})
                be(h, empty ? 0 : count, 4);
            return h;
        };
        // Version 1 stores transition times in 32 bits, later versions in 64. Type offsets take 4
        // bytes in both.
        const int width = version == '\0' ? 4 : 8;
        // Version 2 and later: an empty version 1 block leads to the 64-bit one.
        std::string out = version == '\0' ? header(version, false)
                                          : header(version, true) + header(version, false);
        for (int64_t t : times)
            be(out, static_cast<uint64_t>(t), width);
        for (uint8_t i : typeOf)
            out.push_back(static_cast<char>(i));
        for (const Type& t : types) {
            be(out, static_cast<uint32_t>(t.offset), 4);
            out.push_back(static_cast<char>(t.dst));
            out.push_back(static_cast<char>(t.index));
        }
        out += chars;
        // A leap record is a time and a 4-byte correction, 12 bytes in the 64-bit layout. Zeros
        // are enough, as the records only have to be as many as the header says.
        out.append(static_cast<size_t>(leaps) * (width + 4), '\0');
        if (version != '\0')
            out += footer;
        return out;
    }
};

std::optional<qvTzifZone> decode(const std::string& bytes, std::string* error = nullptr) {
    // The span only views the caller's string. In decode(Spec{}.bytes()) that string is gone
    // before typeAt() is called, so the decoded zone must own whatever it keeps.
    return qvTzifZone::decode(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
}

TEST(TzifZone, DecodesBothLayouts) {
    const qvTzifType cet{3600, false, "CET"}, cest{7200, true, "CEST"};
    const auto v2 = decode(Spec{}.bytes());
    ASSERT_TRUE(v2);
    // Before the first transition, so the answer comes from type 0 rather than from a table entry.
    EXPECT_EQ(v2->typeAt(utc(1999, 1, 1)), cet);
    EXPECT_EQ(v2->typeAt(utc(2000, 7, 1)), cest);
    EXPECT_EQ(v2->typeAt(utc(2030, 7, 1)), cest);  // the footer
    EXPECT_EQ(v2->typeAt(utc(2030, 12, 1)), cet);

    Spec v1;
    v1.version = '\0';
    const auto old = decode(v1.bytes());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->typeAt(utc(2000, 7, 1)), cest);
    EXPECT_EQ(old->typeAt(utc(2030, 7, 1)), cet);  // no footer: the last type stays

    // An empty footer, and one whose one type is the last one, leave that type for good.
    for (const char* footer : {"\n\n", "\nCET-1\n", "\nCET-1CEST,J1/0,J1/1\n"}) {
        Spec s;
        s.footer = footer;
        const auto zone = decode(s.bytes());
        ASSERT_TRUE(zone) << footer;
        // A rule that adds nothing to the last transition is dropped, so footer() is empty here as
        // after a blank footer. In the third text the change at 00:00 with UTC+1 and the one at
        // 01:00 with UTC+2 are the same instant, which leaves CET alone.
        EXPECT_FALSE(zone->footer()) << footer;
        EXPECT_EQ(zone->typeAt(utc(2030, 7, 1)), cet) << footer;
    }
    // Abbreviations of any length, as the C library reads them.
    Spec longNames;
    // 36 letters and a NUL, then "CEST" and a NUL, make 42 bytes; the second name therefore starts
    // at 37, and the index set below must move with it.
    longNames.chars = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij\0CEST\0", 42);
    longNames.types[1].index = 37;
    const auto named = decode(longNames.bytes());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->typeAt(utc(1999, 1, 1)).abbreviation, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij");
    // Daylight time (almost) all year is daylight time.
    Spec allYear;
    allYear.footer = "\nEST5EDT,0/0,J365/25\n";
    const auto zone = decode(allYear.bytes());
    ASSERT_TRUE(zone);
    // The table ends in CET, so EDT can only come from the footer.
    EXPECT_EQ(zone->typeAt(utc(2030, 7, 1)), (qvTzifType{-4 * 3600, true, "EDT"}));
}

TEST(TzifZone, RefusesMalformedFiles) {
    // `spec` changes the description before it is serialised, `bytes` the finished image. Both are
    // needed: bytes() derives the counts from the vectors, so a count that disagrees with its data
    // can only be patched in afterwards. A row leaves the step it does not use empty.
    struct Case {
        const char* what;
        std::function<void(Spec&)> spec;
        std::function<void(std::string&)> bytes;
    };
    // Overwrites four bytes in place, so the image keeps its length and only the number at `at`
    // changes.
    auto patch32 = [](size_t at, uint32_t v) {
        return [at, v](std::string& b) {
            std::string n;
            be(n, v, 4);
            b.replace(at, 4, n);
        };
    };
    // The counts of the 64-bit header, after the 44 bytes of the version 1 header.
    constexpr size_t kTimeCount = 44 + 32, kTypeCount = 44 + 36, kCharCount = 44 + 40;
    // Rows differ from a valid file in as little as possible. "truncated data" keeps both 44-byte
    // headers and 20 bytes of the data: two times, two type numbers and the first 2 bytes of a
    // type. Index 9 equals the size of `chars`, the first position outside it. The time beyond
    // 2^59 exceeds it by one second and stays in ascending order, so order cannot be the reason
    // for refusal.
    const Case cases[] = {
        {"not TZif", {}, [](std::string& b) { b[0] = 'X'; }},
        {"truncated header", {}, [](std::string& b) { b.resize(30); }},
        {"truncated data", {}, [](std::string& b) { b.resize(44 + 44 + 20); }},
        {"huge transition count", {}, patch32(kTimeCount, 0xFFFFFFFF)},
        {"2049 transitions",
         [](Spec& s) {
             // Times ascend and the types used exist, so the number of transitions is all that is
             // left to refuse.
             s.times.clear();
             for (int i = 0; i < 2049; ++i)
                 s.times.push_back(i * 1000);
             s.typeOf.assign(2049, 0);
         },
         {}},
        {"huge type count", {}, patch32(kTypeCount, 0xFFFFFFFF)},
        {"huge abbreviation count", {}, patch32(kCharCount, 0xFFFFFFFF)},
        {"huge version 1 count", {}, patch32(32, 0xFFFFFFFF)},
        {"version 1", [](Spec& s) { s.version = '1'; }, {}},
        {"no types",
         [](Spec& s) {
             // Transitions go as well; otherwise their type numbers would point at missing types
             // and the file could be refused for that instead.
             s.times.clear();
             s.typeOf.clear();
             s.types.clear();
         },
         {}},
        {"257 types",
         [](Spec& s) {
             // A type number is one byte and reaches 256 types, 0 to 255; this is one more.
             s.types.assign(257, {3600, 0, 0});
         },
         {}},
        {"no abbreviations", [](Spec& s) { s.chars.clear(); }, {}},
        {"type out of range", [](Spec& s) { s.typeOf[1] = 2; }, {}},
        {"abbreviation out of range", [](Spec& s) { s.types[1].index = 9; }, {}},
        {"abbreviation not terminated", [](Spec& s) { s.chars = std::string("CET\0CEST", 8); }, {}},
        {"abbreviation with a blank", [](Spec& s) { s.chars = std::string("C T\0CEST\0", 9); }, {}},
        {"daylight flag 2", [](Spec& s) { s.types[1].dst = 2; }, {}},
        {"offset of 26 hours", [](Spec& s) { s.types[1].offset = 26 * 3600; }, {}},
        {"times out of order",
         [](Spec& s) {
             s.times = {utc(2000, 10, 29), utc(2000, 3, 26)};
         },
         {}},
        {"equal times",
         [](Spec& s) {
             s.times = {utc(2000, 3, 26), utc(2000, 3, 26)};
         },
         {}},
        {"time beyond 2^59", [](Spec& s) { s.times[1] = (int64_t{1} << 59) + 1; }, {}},
        {"leap seconds", [](Spec& s) { s.leaps = 1; }, {}},
        {"footer without newlines", [](Spec& s) { s.footer = "CET-1"; }, {}},
        {"bytes after the footer", [](Spec& s) { s.footer = "\nCET-1\nx"; }, {}},
        {"footer rule not understood", [](Spec& s) { s.footer = "\nCET-1CEST\n"; }, {}},
    };
    for (const auto& c : cases) {
        Spec s;
        // A row's unused step is an empty std::function, and calling one would throw.
        if (c.spec)
            c.spec(s);
        std::string bytes = s.bytes();
        if (c.bytes)
            c.bytes(bytes);
        std::string error;
        EXPECT_FALSE(decode(bytes, &error)) << c.what;
        // A refusal must also fill in a reason, whatever stage of the decoding it comes from.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// ---- the database on disk ----

TEST(ZoneInfo, ZoneIdsNameFilesBelowTheDirectory) {
    const std::string dir = "/usr/share/zoneinfo";
    struct Case {
        const char* id;
        // The id relative to the directory, or an empty string when the id is refused.
        const char* below;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
        {"Etc/GMT+3", "Etc/GMT+3"},
        {":Europe/Berlin", "Europe/Berlin"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"/etc/passwd", ""},
        {"../../etc/passwd", ""},
        {"Europe/../../etc/passwd", ""},
        {"Europe//Berlin", ""},
        {"Europe/Berlin/", ""},
        {"./UTC", ""},
        {"GMT+03:00", ""},
        {"Europe/Ber lin", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvZoneIdBelow(dir, c.id), c.below) << c.id;
    // The path is the directory, a slash and the accepted id; a refused id gives an empty path
    // rather than the directory itself.
    EXPECT_EQ(qvZoneFilePath(dir, "Europe/Berlin"), "/usr/share/zoneinfo/Europe/Berlin");
    EXPECT_EQ(qvZoneFilePath(dir, "../x"), "");
    // The letters are all allowed, so the length alone is the reason for this refusal.
    EXPECT_EQ(qvZoneIdBelow(dir, std::string(256, 'a')), "");
}

TEST(ZoneInfo, DirectoryComesFromTzdir) {
    {
        // The inner braces end this guard before the next one is created, so the two settings do
        // not overlap.
        norvane::testsupport::ZoneDir unset("");
        EXPECT_EQ(qvZoneInfoDirectory(), "/usr/share/zoneinfo");
    }
    norvane::testsupport::ZoneDir set("/tmp/zones/");
    // The trailing slash goes, so joining an id later does not produce a double slash.
    EXPECT_EQ(qvZoneInfoDirectory(), "/tmp/zones");
}

TEST(ZoneInfo, VersionIsThatOfTzdataZi) {
    std::string expected;
    {
        std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        // rfind() with position 0 is a prefix test. "# version " has 10 characters, and what
        // follows them is the version, hence substr(10) below.
        ASSERT_EQ(line.rfind("# version ", 0), 0u) << line;
        expected = line.substr(10);
    }
    {
        norvane::testsupport::ZoneDir unset("");
        EXPECT_EQ(qvZoneInfoVersion(), expected);
        // Without this check two empty strings would pass as equal, and the lookup would not have
        // been tested.
        EXPECT_FALSE(expected.empty());
    }
    norvane::testsupport::TempDir dir;
    norvane::testsupport::ZoneDir zones(dir.path().string());
    // The directory has no tzdata.zi yet. It stays the same while the file is created and then
    // rewritten, so the answer must follow the file from "" to "2099z" and back to "" and not
    // stick to the first result.
    EXPECT_EQ(qvZoneInfoVersion(), "");
    dir.file("tzdata.zi", "# version 2099z\n# Zone lines follow\n");
    EXPECT_EQ(qvZoneInfoVersion(), "2099z");
    dir.file("tzdata.zi", "# no version here\n");
    EXPECT_EQ(qvZoneInfoVersion(), "");
}

TEST(ZoneInfo, ReadsRegularFilesOnlyAndBounded) {
    norvane::testsupport::TempDir dir;
    qvFileIdentity identity;
    const std::string zone = dir.file("zone", Spec{}.bytes());
    const auto bytes = qvReadZoneFile(zone, identity);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), Spec{}.bytes().size());
    // Identity taken from the path equals the one filled in by the read, so a caller can compare
    // the two later to see whether a zone it has read is still the file on disk.
    EXPECT_EQ(qvFileIdentityOf(zone), identity);

    // A file put in its place is another file.
    const std::string other = dir.file("other", Spec{}.bytes() + "\n");
    // rename() puts the second file at the old path in one step. It is one byte longer, and it is
    // another file even where the zone data agree.
    ASSERT_EQ(::rename(other.c_str(), zone.c_str()), 0);
    EXPECT_NE(qvFileIdentityOf(zone), identity);

    // A FIFO is refused at once (an open for reading would otherwise wait for a writer).
    const std::string fifo = dir.file("fifo");
    // mkfifo() fails if the name already exists, so file() with a name alone must return a path
    // without creating anything.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(qvReadZoneFile(fifo, identity));
    EXPECT_FALSE(qvReadZoneFile(dir.path().string(), identity));
    EXPECT_FALSE(qvReadZoneFile(dir.file("missing"), identity));
    EXPECT_FALSE(qvFileIdentityOf(dir.file("missing")));
    EXPECT_FALSE(
        qvReadZoneFile(dir.file("big", std::string(kMaxZoneFileBytes + 1, 'x')), identity));
    // The limit is inclusive: exactly kMaxZoneFileBytes is read, one byte more is refused above.
    // The content is no zone data, which shows that reading does not judge it; that is left to
    // decode().
    EXPECT_TRUE(qvReadZoneFile(dir.file("edge", std::string(kMaxZoneFileBytes, 'x')), identity));
}

TEST(CivilDays, CountFromTheEpoch) {
    EXPECT_EQ(qvDaysFromCivil(1970, 1, 1), 0);
    // Thirty years of 365 days are 10,950; seven leap days from 1972 to 1996 make 10,957 for 1
    // January 2000, and 31 + 29 more days lead to 1 March.
    EXPECT_EQ(qvDaysFromCivil(2000, 3, 1), 11017);
    EXPECT_EQ(qvDaysFromCivil(1969, 12, 31), -1);
    // The days lie at edges: 1 March of year 0, the last day before the epoch, the epoch itself, 1
    // March 1970, 31 December 1999, 29 February 2000 and 31 December 9999. A year is right when
    // its 1 January is not after the day and the next 1 January is, which holds for one year only.
    for (int64_t day : {-719468LL, -1LL, 0LL, 59LL, 10956LL, 11016LL, 2932896LL}) {
        const int64_t year = qvYearOfDay(day);
        EXPECT_LE(qvDaysFromCivil(year, 1, 1), day) << day;
        EXPECT_GT(qvDaysFromCivil(year + 1, 1, 1), day) << day;
    }
}

}  // namespace
