// POSIX TZ rules against the C library: rules made from a fixed seed (names plain, quoted and
// long; offsets with signs, minutes and seconds; Mm.w.d, Jn and zero-based days; change times
// from -167 to +167 hours), each read here and by glibc's localtime_r through TZ. The offset,
// the daylight flag and the abbreviation of the rule, and the offset of the ICU zone made from
// it, agree at random instants and around every change and year end. Years up to 1970 are left
// out: glibc counts their change days from 1 January 1970.
#include "commons/qvTimeZones.h"
#include "commons/qvTzif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

using qorvel::commons::qvDaysFromCivil;
using qorvel::commons::qvPosixTz;
using qorvel::commons::qvTzifZone;
namespace tz = qorvel::commons::qvTimeZones;

namespace {

constexpr int64_t kDay = 86'400;

// TZ set for the C library for one scope, the old value back afterwards.
class CTz {
public:
    explicit CTz(const std::string& value) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }
    ~CTz() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    CTz(const CTz&) = delete;
    CTz& operator=(const CTz&) = delete;

private:
    std::optional<std::string> old_;
};

// Rules as POSIX allows them, drawn from a fixed seed (raw engine output only: the same rules
// with every standard library).
class RuleMaker {
public:
    explicit RuleMaker(uint32_t seed) : gen_(seed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(gen_() % n); }

    std::string name() {
        std::string out;
        const bool quoted = below(3) == 0;
        const uint32_t length = below(8) == 0 ? 33 + below(8) : 3 + below(4);
        static constexpr std::string_view kLetters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        static constexpr std::string_view kQuoted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
        for (uint32_t i = 0; i < length; ++i) {
            out += quoted ? kQuoted[below(static_cast<uint32_t>(kQuoted.size()))]
                          : kLetters[below(static_cast<uint32_t>(kLetters.size()))];
        }
        return quoted ? "<" + out + ">" : out;
    }

    // [+-]hh[:mm[:ss]] with the hours up to maxHours.
    std::string clock(uint32_t maxHours) {
        std::string out;
        switch (below(3)) {
            case 0:
                out += '-';
                break;
            case 1:
                out += '+';
                break;
            default:
                break;
        }
        out += std::to_string(below(maxHours + 1));
        if (below(2) == 0) {
            out += ":" + two(below(60));
            if (below(2) == 0)
                out += ":" + two(below(60));
        }
        return out;
    }

    std::string date() {
        std::string out;
        switch (below(3)) {
            case 0:
                out = "M" + std::to_string(1 + below(12)) + "." + std::to_string(1 + below(5)) +
                      "." + std::to_string(below(7));
                break;
            case 1:
                out = "J" + std::to_string(1 + below(365));
                break;
            default:
                out = std::to_string(below(366));
                break;
        }
        if (below(4) != 0)
            out += "/" + clock(below(4) == 0 ? 167 : 26);
        return out;
    }

    std::string rule() {
        std::string out = name() + clock(24) + name();
        if (below(2) == 0)
            out += clock(24);
        return out + "," + date() + "," + date();
    }

private:
    static std::string two(uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }
    std::mt19937 gen_;
};

struct Mismatch {
    int count = 0;
    void report(const std::string& rule, int64_t at, const std::string& what) {
        if (++count <= 10)
            ADD_FAILURE() << "TZ=" << rule << " at " << at << ": " << what;
    }
};

}  // namespace

TEST(TzRules, AgreeWithTheCLibrary) {
    RuleMaker maker(20'240'615);
    const int64_t from = qvDaysFromCivil(1971, 1, 1) * kDay;
    const int64_t to = qvDaysFromCivil(2100, 1, 1) * kDay;
    Mismatch offsets, flags, names;
    for (int n = 0; n < 300; ++n) {
        const std::string text = maker.rule();
        const auto rule = qvPosixTz::parse(text);
        ASSERT_TRUE(rule) << text;
        const auto zone = tz::createTimeZone("Test/Rule", qvTzifZone::fromRule(*rule));
        ASSERT_TRUE(zone) << text;
        std::vector<int64_t> instants;
        for (int i = 0; i < 40; ++i)
            instants.push_back(from +
                               static_cast<int64_t>(maker.below(1u << 31)) * ((to - from) >> 31));
        for (int64_t year : {1971, 1972, 1999, 2000, 2023, 2024, 2025, 2038, 2096, 2099}) {
            const auto [start, end] = rule->daylightInYear(year);
            for (int64_t t : {start, end, qvDaysFromCivil(year, 1, 1) * kDay})
                instants.insert(instants.end(), {t - 1, t, t + 1, t + 3600});
        }
        CTz cTz(text);
        for (int64_t t : instants) {
            if (t < from || t >= to)
                continue;
            const std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            ASSERT_TRUE(localtime_r(&tt, &tm));
            const auto& type = rule->typeAt(t);
            if (type.utOffset != tm.tm_gmtoff)
                offsets.report(text, t,
                               "rule " + std::to_string(type.utOffset) + " against " +
                                   std::to_string(tm.tm_gmtoff));
            if (type.isDst != (tm.tm_isdst > 0))
                flags.report(text, t, "daylight flag");
            if (type.abbreviation != tm.tm_zone)
                names.report(text, t, type.abbreviation + " against " + tm.tm_zone);
            UErrorCode status = U_ZERO_ERROR;
            int32_t raw = 0, dst = 0;
            zone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
            if (U_FAILURE(status) || (raw + dst) / 1000 != tm.tm_gmtoff)
                offsets.report(text, t,
                               "ICU zone " + std::to_string((raw + dst) / 1000) + " against " +
                                   std::to_string(tm.tm_gmtoff));
        }
    }
    EXPECT_EQ(offsets.count, 0);
    EXPECT_EQ(flags.count, 0);
    EXPECT_EQ(names.count, 0);
}

// The forms the C library reads that a yearly calendar rule cannot say, at chosen instants.
TEST(TzRules, DaysAndPeriodsNoYearlyRuleSays) {
    struct Case {
        const char* rule;
        int64_t at;
    };
    const int64_t jan2024 = qvDaysFromCivil(2024, 1, 1) * kDay;
    const Case cases[] = {
        {"AAA3BBB,60/2,300/2", jan2024 + 61 * kDay},  // zero-based day after 28 February
        {"AAA3BBB,60/2,300/2", jan2024 + 59 * kDay + 4 * 3600},
        {"AAA3BBB,60/2,300/2", jan2024 - 307 * kDay},    // 2023, no 29 February
        {"EST5EDT4,0/0,J365/25", jan2024 + 180 * kDay},  // daylight time all year
        {"EST5EDT4,0/0,J365/25", jan2024 + 3 * 3600},    // but the C library's first hours
        {"WART4WARST,J1/0,J365/25", jan2024 + 100 * kDay},
        {"WART4WARST,J1/0,J365/25", jan2024 + 2 * 3600},
        {"AAA3BBB,J365/100,M6.1.0", jan2024 + 30 * kDay},  // a start in the next year
        {"AAA3BBB,M2.5.0/0,59/0", jan2024 + 40 * kDay},
        {"<A23456789012345678901234567890123>-1<B23456789012345678901234567890123>,M3.5.0,M10.5.0",
         jan2024 + 180 * kDay},  // abbreviations beyond 32 letters
    };
    for (const Case& c : cases) {
        const auto rule = qvPosixTz::parse(c.rule);
        ASSERT_TRUE(rule) << c.rule;
        const auto zone = tz::createTimeZone("Test/Rule", qvTzifZone::fromRule(*rule));
        ASSERT_TRUE(zone) << c.rule;
        CTz cTz(c.rule);
        const std::time_t tt = static_cast<std::time_t>(c.at);
        std::tm tm{};
        ASSERT_TRUE(localtime_r(&tt, &tm));
        UErrorCode status = U_ZERO_ERROR;
        int32_t raw = 0, dst = 0;
        zone->getOffset(static_cast<UDate>(c.at) * 1000.0, false, raw, dst, status);
        EXPECT_EQ((raw + dst) / 1000, tm.tm_gmtoff) << c.rule << " at " << c.at;
        EXPECT_EQ(rule->typeAt(c.at).abbreviation, tm.tm_zone) << c.rule << " at " << c.at;
    }
}
