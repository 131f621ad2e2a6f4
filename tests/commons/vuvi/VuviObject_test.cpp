/*
 * Checks how single entries are stored as text when they are added and how the typed getters turn
 * that text back into values. Cases on the writing side add a value and look at the stored text,
 * while cases on the reading side plant raw text in a one-entry object and call a getter on it.
 * Much of the weight lies on numbers and dates, which must not depend on the process locale and
 * must read back to the same value or second. Date texts do depend on the default time zone, so
 * most date cases set one before they write or read. The rest covers nulls, kind mismatches, deep
 * trees and the codec functions called directly.
 */
#include "commons/vuvi/VuviObject.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include "support/LocaleZone.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/simpletz.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qorvel::vuvi;
using Date = qorvel::commons::qorvelComn::Date;

// Returns the encoded text that entry i holds, before any decoding. The cast is unchecked, so the
// entry must be a VuviValue that has text; a null entry or a nested object must not be passed.
std::string textOf(const VuviObject& o, int32_t i) {
    return *std::static_pointer_cast<VuviValue>(o.entries()[static_cast<size_t>(i)])->gValue;
}

// Plants text as the only entry, at index 0, without encoding it. Getters can thus be tried on
// texts that the add methods would not produce.
std::shared_ptr<VuviObject> withText(const std::string& text) {
    auto o = std::make_shared<VuviObject>();
    o->addVuvi(std::make_shared<VuviValue>(text));
    return o;
}

// The message of the std::runtime_error that f throws, or "" when it throws none.
std::string failureOf(const std::function<void()>& f) {
    // Only std::runtime_error is caught. std::out_of_range and std::invalid_argument are logic
    // errors and pass through, which is why those cases use EXPECT_THROW instead.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(VuviObject, TextsAndCharactersAreEscaped) {
    // The escape character is itself escaped. "~1" is stored as "~01" and so reads back as "~1",
    // not as "|".
    VuviObject o;
    o.addString("a|b{c}~");
    o.addString("~1");
    o.addString("");
    o.addChar(u'}');
    o.addChar(u'~');
    o.addChar(u'é');
    EXPECT_EQ(textOf(o, 0), "a~1b~2c~3~0");
    EXPECT_EQ(textOf(o, 1), "~01");
    EXPECT_EQ(textOf(o, 2), "");
    EXPECT_EQ(textOf(o, 3), "~3");
    EXPECT_EQ(*o.getString(0), "a|b{c}~");
    EXPECT_EQ(*o.getString(1), "~1");
    EXPECT_EQ(*o.getString(2), "");
    EXPECT_EQ(o.getChar(3), u'}');
    EXPECT_EQ(o.getChar(4), u'~');
    EXPECT_EQ(o.getChar(5), u'é');
    // Decoding is lenient: a ~ that does not start one of the escapes ~0 to ~3 stays as it is,
    // even at the end of the text.
    EXPECT_EQ(*withText("a~4b~x~")->getString(0), "a~4b~x~");
    // A lone ~ is taken as the character itself. The texts refused below are an unknown escape, an
    // empty text, two characters, and one character that needs two UTF-16 units where a char16_t
    // holds one.
    EXPECT_EQ(withText("~")->getChar(0), u'~');
    for (const char* t : {"~4", "", "ab", "\xF0\x9F\x98\x80"})
        EXPECT_EQ(failureOf([&] { (void)withText(t)->getChar(0); }),
                  "The field is not a char field")
            << t;
}

TEST(VuviObject, AbsentValuesAreNullEntries) {
    VuviObject o;
    o.addString(std::nullopt);
    o.addByteArray(std::optional<std::vector<uint8_t>>());
    o.addDate(std::nullopt);
    o.addVuvi(nullptr);
    // The cast gives the null pointer a type, so that the call selects the overload for C strings.
    o.addString(static_cast<const char*>(nullptr));
    // Every absent value still takes up an index, so the entries after it do not shift.
    EXPECT_EQ(o.size(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(o.entries()[static_cast<size_t>(i)], nullptr);
        EXPECT_FALSE(o.getString(i));
        EXPECT_FALSE(o.getByteArray(i));
        EXPECT_FALSE(o.getDate(i));
        EXPECT_EQ(o.getVuviObject(i), nullptr);
    }
    // Getters for plain numbers and booleans have no way to return "absent", so they throw and
    // name the index.
    EXPECT_EQ(failureOf([&] { (void)o.getInt(2); }), "Found a null at index 2");
    EXPECT_EQ(failureOf([&] { (void)o.getBoolean(3); }), "Found a null at index 3");
    // An index outside the object is a different kind of error from a null entry:
    // std::out_of_range, for negative indexes too.
    EXPECT_THROW((void)o.getInt(5), std::out_of_range);
    EXPECT_THROW((void)o.getString(-1), std::out_of_range);
}

TEST(VuviObject, ByteArraysAsHexText) {
    VuviObject o;
    // After the X each byte takes two lowercase hex digits: 171 becomes "ab" and 16 becomes "10".
    // An empty array is a bare "X", which keeps it apart from null.
    o.addByteArray(std::vector<uint8_t>{0, 171, 16});
    o.addByteArray(std::vector<uint8_t>{});
    EXPECT_EQ(textOf(o, 0), "X00ab10");
    EXPECT_EQ(textOf(o, 1), "X");
    EXPECT_EQ(*o.getByteArray(0), (std::vector<uint8_t>{0, 171, 16}));
    EXPECT_TRUE(o.getByteArray(1)->empty());
    // Reading also accepts capital digits, and a text without even the X counts as an empty array.
    EXPECT_EQ(*withText("XAB")->getByteArray(0), (std::vector<uint8_t>{0xAB}));
    EXPECT_TRUE(withText("")->getByteArray(0)->empty());
    EXPECT_EQ(failureOf([] { (void)withText("X0")->getByteArray(0); }),
              "Invalid number of hexa characters");
    EXPECT_EQ(failureOf([] { (void)withText("X0g")->getByteArray(0); }),
              "Invalid hex char in ConvertHexCharToDecimal:g");
}

TEST(VuviObject, IntegersAndBooleans) {
    VuviObject o;
    o.addInt(-42);
    o.addByte(-128);
    o.addShort(32767);
    // The lowest 64-bit value has no positive counterpart, so code that negates before printing or
    // parsing would break here.
    o.addLong(INT64_MIN);
    o.addBoolean(true);
    o.addBoolean(false);
    EXPECT_EQ(textOf(o, 0), "-42");
    EXPECT_EQ(textOf(o, 3), "-9223372036854775808");
    EXPECT_EQ(textOf(o, 4), "T");
    EXPECT_EQ(o.getInt(0), -42);
    EXPECT_EQ(o.getByte(1), -128);
    EXPECT_EQ(o.getShort(2), 32767);
    EXPECT_EQ(o.getLong(3), INT64_MIN);
    EXPECT_TRUE(o.getBoolean(4));
    EXPECT_FALSE(o.getBoolean(5));
    // A leading plus sign is accepted on reading, although it is not written.
    EXPECT_EQ(withText("+7")->getInt(0), 7);

    // One text that a getter must refuse. The getter is wrapped in a function because the return
    // types differ, and suffix is the part of the message that names the expected type.
    struct Bad {
        const char* text;
        std::function<void(const VuviObject&)> get;
        const char* suffix;
    };
    // The numeric texts at the top lie one past the range of their type: 128 for a byte, -32769
    // for a short. Integers refuse a leading blank, while floating-point values accept blanks and
    // line ends around the number, as a later test shows.
    const Bad bad[] = {
        {"2147483648", [](const VuviObject& v) { (void)v.getInt(0); }, " was not an int"},
        {"128", [](const VuviObject& v) { (void)v.getByte(0); }, " was not a byte"},
        {"-32769", [](const VuviObject& v) { (void)v.getShort(0); }, " was not a short"},
        {"9223372036854775808", [](const VuviObject& v) { (void)v.getLong(0); }, " was not a long"},
        {" 1", [](const VuviObject& v) { (void)v.getInt(0); }, " was not an int"},
        {"", [](const VuviObject& v) { (void)v.getLong(0); }, " was not a long"},
        {"t", [](const VuviObject& v) { (void)v.getBoolean(0); }, " was not a boolean"},
        {"", [](const VuviObject& v) { (void)v.getBoolean(0); }, " was not a boolean"},
        {"1,5", [](const VuviObject& v) { (void)v.getDouble(0); }, " was not a double"},
        {"nan", [](const VuviObject& v) { (void)v.getDouble(0); }, " was not a double"},
        {"", [](const VuviObject& v) { (void)v.getFloat(0); }, " was not a float"},
        {"1x", [](const VuviObject& v) { (void)v.getFloat(0); }, " was not a float"},
        {"2021-13", [](const VuviObject& v) { (void)v.getDate(0); }, " was not a field"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(failureOf([&] { b.get(*withText(b.text)); }),
                  std::string("Value at index 0") + b.suffix)
            << b.text;
}

TEST(VuviObject, FloatingPointByThePatternInTheDefaultLocale) {
    norvane::testsupport::LocaleZone english("UTC", "en_US");
    VuviObject o;
    o.addDouble(1.5);
    o.addDouble(1e20);
    // Rounds to zero at ten fraction digits but keeps its minus sign.
    o.addDouble(-1e-11);
    // A float is widened to double before it is formatted, so the digits show the float's real
    // value, 2.0299999714, and not 2.03.
    o.addFloat(2.03f);
    o.addDouble(5.026359);
    EXPECT_EQ(textOf(o, 0), "1.5000000000");
    EXPECT_EQ(textOf(o, 1), "100000000000000000000.0000000000");
    EXPECT_EQ(textOf(o, 2), "-0.0000000000");
    EXPECT_EQ(textOf(o, 3), "2.0299999714");
    EXPECT_EQ(textOf(o, 4), "5.0263590000");
    // A 5 just past the tenth fraction digit of the shortest text: the binary value decides.
    const struct {
        double value;
        const char* text;
    } ties[] = {
        {5e-11, "0.0000000001"},  // a little above the tie
        {-5e-11, "-0.0000000001"},
        {1.5e-10, "0.0000000001"},  // a little below
        {2.5e-10, "0.0000000003"},
        {0.00048828125, "0.0004882812"},  // exactly the tie: half-even
        {12.34567890125, "12.3456789013"},
    };
    // 0.00048828125 is 2 to the power -11 and exact in binary, so its eleventh digit is a true tie
    // and the even 2 before it stays. 2.5e-10 looks like a tie as well, but its binary value lies
    // slightly above and rounds up to 3.
    for (const auto& t : ties) {
        VuviObject v;
        v.addDouble(t.value);
        EXPECT_EQ(textOf(v, 0), t.text) << t.value;
    }
    EXPECT_EQ(o.getDouble(0), 1.5);
    // Ten fraction digits are enough here for the nearest float to be the original one.
    EXPECT_EQ(o.getFloat(3), 2.03f);
    EXPECT_EQ(withText(" 2.5e3\n")->getDouble(0), 2500.0);
    // Numbers too large for a double become infinity and numbers too small become zero; neither is
    // an error.
    EXPECT_EQ(withText("-1e999")->getDouble(0), -HUGE_VAL);
    EXPECT_EQ(withText("1e-999")->getDouble(0), 0.0);
}

// Each of these locales once changed the written form: a decimal comma (de_DE), Arabic and
// Persian digits (ar_EG, fa_IR), the Buddhist and Persian calendars (th_TH, fa_IR).
TEST(VuviObject, NumbersAndDatesIgnoreTheProcessLocale) {
    // 2021-06-30 21:04:05.678 UTC is 2021-07-01 00:04:05 in Helsinki.
    const Date date(1625087045678LL);
    for (const char* locale :
         {"de_DE.UTF-8", "ar_EG.UTF-8", "fa_IR.UTF-8", "th_TH.UTF-8", "tr_TR.UTF-8", "C"}) {
        // Zone and locale are both in place before anything is added, since the add methods format
        // at once.
        norvane::testsupport::LocaleZone zone("Europe/Helsinki");
        norvane::testsupport::ProcessLocale process(locale);
        VuviObject o;
        o.addDouble(1.5);
        o.addDouble(-1234567.25);
        o.addFloat(2.03f);
        o.addDate(date);
        EXPECT_EQ(textOf(o, 0), "1.5000000000") << locale;
        EXPECT_EQ(textOf(o, 1), "-1234567.2500000000") << locale;
        EXPECT_EQ(textOf(o, 2), "2.0299999714") << locale;
        EXPECT_EQ(textOf(o, 3), "2021-07-01-00-04-05") << locale;
        // Reading runs under the same locale, so a parser that expected a decimal comma would fail
        // here.
        EXPECT_EQ(o.getDouble(0), 1.5) << locale;
        EXPECT_EQ(o.getDouble(1), -1234567.25) << locale;
        EXPECT_EQ(o.getFloat(2), 2.03f) << locale;
        // The written form ends at the seconds, so the 678 milliseconds are lost: 1625087045678
        // comes back as 1625087045000.
        EXPECT_EQ(o.getDate(3)->getTime(), 1625087045000LL) << locale;

        // The writer helper formats numbers and dates through its own methods, which must agree
        // with the object's. Without a header the text starts with the first member's separator.
        VuviSerializerHelper w;
        w.addDouble(1.5);
        w.addDate(date);
        EXPECT_EQ(w.getString(), "|1.5000000000|2021-07-01-00-04-05") << locale;
    }
}

TEST(VuviObject, NonFiniteNumbersReadBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {{nan, "NaN"}, {-nan, "-NaN"}, {inf, "INF"}, {-inf, "-INF"}};
    for (const auto& c : cases) {
        VuviObject o;
        o.addDouble(c.value);
        o.addFloat(static_cast<float>(c.value));
        EXPECT_EQ(textOf(o, 0), c.text);
        EXPECT_EQ(textOf(o, 1), c.text);
        // A NaN is not equal to itself, so the class and the sign bit are compared; equality is
        // checked for the infinities only.
        const double d = o.getDouble(0);
        const float f = o.getFloat(1);
        EXPECT_EQ(std::isnan(d), std::isnan(c.value)) << c.text;
        EXPECT_EQ(std::signbit(d), std::signbit(c.value)) << c.text;
        EXPECT_EQ(std::isnan(f), std::isnan(c.value)) << c.text;
        EXPECT_EQ(std::signbit(f), std::signbit(c.value)) << c.text;
        if (!std::isnan(c.value)) {
            EXPECT_EQ(d, c.value);
            EXPECT_EQ(f, static_cast<float>(c.value));
        }
    }
    // Only those exact words: other spellings stay refused.
    for (const char* text : {"nan", "inf", "Infinity", "INFINITY", "--INF", "NaN1"}) {
        EXPECT_EQ(failureOf([&] { (void)withText(text)->getDouble(0); }),
                  "Value at index 0 was not a double")
            << text;
        EXPECT_EQ(failureOf([&] { (void)withText(text)->getFloat(0); }),
                  "Value at index 0 was not a float")
            << text;
    }
}

// Instants whose written form once read back as another instant (an AD year for a BC one, the
// second occurrence of a repeated hour for the first).
TEST(VuviObject, EveryWrittenDateReadsBack) {
    // The zone must have a repeated hour, because the texts with an offset below depend on one.
    norvane::testsupport::LocaleZone zone("Europe/Helsinki");
    // Milliseconds in a day without a clock change; used to step back from the start of year 1.
    const int64_t kDay = 86'400'000;
    const int64_t kAd1 = -62135596800000LL;  // 0001-01-01 00:00 UTC, proleptic Gregorian
    const struct {
        int64_t ms;
        const char* text;  // nullptr: only the round trip is checked
    } cases[] = {
        {1625087045000LL, "2021-07-01-00-04-05"},
        // Clocks go back at 04:00 EEST on 2021-10-31: 03:30 comes twice.
        {1635640200000LL, "2021-10-31-03-30-00+0300"},
        {1635643800000LL, "2021-10-31-03-30-00"},
        {1635636600000LL, "2021-10-31-02-30-00"},
        {1635647400000LL, "2021-10-31-04-30-00"},
        // Clocks go forward at 03:00 EET on 2021-03-28.
        {1616893200000LL, "2021-03-28-04-00-00"},
        {kAd1 + 366 * kDay, nullptr},
        {kAd1 - 200 * kDay, nullptr},         // 1 BC
        {kAd1 - 400 * kDay, nullptr},         // 2 BC
        {kAd1 - 1461000LL * kDay, nullptr},   // about 4000 BC
        {-12219292800000LL - kDay, nullptr},  // the day before the Gregorian calendar began
        {-12219292800000LL, nullptr},
        {157766400000000LL, nullptr},  // past year 5000
    };
    for (const auto& c : cases) {
        VuviObject o;
        // The first 03:30 on the day the clocks go back is written with +0300, because the plain
        // text is read as the second one, an hour later. Times outside the repeated hour need no
        // offset.
        o.addDate(Date(c.ms));
        const std::string text = textOf(o, 0);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        // All instants in the table are whole seconds, so the round trip must be exact and no
        // rounding is allowed for.
        const auto back = o.getDate(0);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->getTime(), c.ms) << text;
    }
    // Years before 1 AD are astronomical: 1 BC is year 0, 2 BC is year -1.
    {
        // Only the year is compared. It is padded to four digits after the sign, so year -1 is
        // written as "-0001".
        VuviObject o;
        o.addDate(Date(kAd1 - 200 * kDay));
        o.addDate(Date(kAd1 - 400 * kDay));
        EXPECT_EQ(textOf(o, 0).substr(0, 5), "0000-");
        EXPECT_EQ(textOf(o, 1).substr(0, 6), "-0001-");
    }
    // An offset after the seconds is the zone's offset at that instant; any other tail is
    // ignored as before.
    const struct {
        const char* text;
        int64_t ms;
    } offsets[] = {
        {"2021-10-31-03-30-00+0300", 1635640200000LL},
        {"2021-10-31-03-30-00+0200", 1635643800000LL},
        {"2021-10-31-00-30-00+000000", 1635640200000LL},
        {"2021-10-31-00-00-00-013000", 1635643800000LL},
        {"2021-10-31-03-30-00+03", 1635643800000LL},
        {"2021-10-31-03-30-00+2400", 1635643800000LL},
        {"2021-10-31-03-30-00 +0300", 1635643800000LL},
    };
    // Local times in the repeated hour show whether an offset was used: 03:30 with +0300 is the
    // first occurrence, while the ignored tails "+03" and " +0300" leave the second. An offset may
    // have seconds: 00:00 with -013000 is 01:30 UTC. "+2400" is ignored because it is a whole day.
    for (const auto& c : offsets)
        EXPECT_EQ(withText(c.text)->getDate(0)->getTime(), c.ms) << c.text;

    // Beyond the years the form holds: refused when written.
    for (int64_t ms : std::initializer_list<int64_t>{
             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
             157'800'000'000'000'000LL, -158'000'000'000'000'000LL}) {
        // The refusal comes before the entry is stored, so the object is still empty after the
        // exception.
        VuviObject o;
        EXPECT_THROW(o.addDate(Date(ms)), std::invalid_argument) << ms;
        EXPECT_EQ(o.entries().size(), 0u);
        // The writer helper refuses the same instants with the same exception type.
        VuviSerializerHelper w;
        EXPECT_THROW(w.addDate(Date(ms)), std::invalid_argument) << ms;
    }
}

// Far dates, up to the five million years the form holds: each written instant reads back to
// its second exactly, and the fields are those of ICU's calendar (Julian before 1582) wherever
// its doubles still hold every millisecond.
TEST(VuviObject, FarDatesReadBackToTheirSecond) {
    // 365.2425 days of 86,400,000 milliseconds. It only spreads the sample instants over the
    // years, so its being an average does no harm.
    constexpr int64_t kYearMs = 31'556'952'000;  // a Gregorian year's mean length
    for (const char* zone : {"UTC", "Europe/Berlin", "America/Santiago"}) {
        norvane::testsupport::LocaleZone lz(zone);
        std::vector<int64_t> instants;
        for (int64_t k = 0; k < 120; ++k) {
            // From 100,000 to 4,990,000 years either way, at odd milliseconds of the day.
            const int64_t ms = (100'000 + k * 40'750) * kYearMs + k * 7'654'321 + k % 1000;
            // Each distance is tried on both sides of 1970, since negative instants round
            // differently.
            instants.insert(instants.end(), {ms, -ms});
        }
        for (int64_t ms : instants) {
            VuviObject o;
            o.addDate(Date(ms));
            const auto back = o.getDate(0);
            ASSERT_TRUE(back) << zone << " " << ms;
            // Takes away the milliseconds towards the past, also before 1970. For -1 the remainder
            // is -1, which becomes 999 and gives -1000; a plain ms - ms % 1000 would give 0.
            EXPECT_EQ(back->getTime(), ms - ((ms % 1000) + 1000) % 1000)
                << zone << " " << ms << " " << textOf(o, 0);
        }
        // Where ICU still counts exactly the fields are its own.
        UErrorCode status = U_ZERO_ERROR;
        // The calendar takes ownership of the zone it is given, so it gets a clone; the object
        // behind getGMT() belongs to ICU.
        icu::GregorianCalendar cal(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(),
                                   status);
        for (int64_t years : {-250'000, -101'000, -100'500, 100'500, 101'000, 250'000}) {
            const int64_t ms = years * kYearMs + 12'345'678;
            cal.setTime(static_cast<UDate>(ms), status);
            char expected[64];
            // The extended year runs on through 0 into negative numbers, as the written form does,
            // where the plain year field would start again in each era.
            const int32_t y = cal.get(UCAL_EXTENDED_YEAR, status);
            // The sign is printed apart from the digits because a minus would count towards the
            // width of %04d. ICU counts months from 0, hence the + 1.
            std::snprintf(expected, sizeof expected, "%s%04d-%02d-%02d-%02d-%02d-%02d",
                          y < 0 ? "-" : "", y < 0 ? -y : y, cal.get(UCAL_MONTH, status) + 1,
                          cal.get(UCAL_DATE, status), cal.get(UCAL_HOUR_OF_DAY, status),
                          cal.get(UCAL_MINUTE, status), cal.get(UCAL_SECOND, status));
            // formatDate uses the default zone while the calendar runs in GMT, so the two can be
            // compared only in the UTC round.
            if (std::string(zone) == "UTC") {
                EXPECT_EQ(VuviComn::formatDate(Date(ms)), expected) << years;
            }
        }
    }
    norvane::testsupport::LocaleZone utc("UTC");
    // The last millisecond of year 4999999, the upper end of what the form holds. It is written
    // with its second and read back without the 999 milliseconds.
    EXPECT_EQ(VuviComn::formatDate(Date(157'722'592'780'799'999LL)), "4999999-12-31-23-59-59");
    EXPECT_EQ(withText("4999999-12-31-23-59-59")->getDate(0)->getTime(), 157'722'592'780'799'000LL);
}

// The reader takes an offset of a day or more for other text: a writer that would need one to
// name its instant refuses it.
TEST(VuviObject, OffsetsOfADayOrMoreAreNotWritten) {
    UErrorCode status = U_ZERO_ERROR;
    // UTC+24, and +25 in summer (to 02:00 on the last Sunday of October).
    auto* zone = new icu::SimpleTimeZone(24 * 3'600'000, "Test/FarEast", UCAL_MARCH, -1,
                                         UCAL_SUNDAY, 7'200'000, UCAL_OCTOBER, -1, UCAL_SUNDAY,
                                         7'200'000, 3'600'000, status);
    // Asserted before the default zone is replaced, so a failure here leaves the process with its
    // own zone.
    ASSERT_TRUE(U_SUCCESS(status));
    // createDefault() returns a copy that the caller owns; it is kept so that the default can be
    // put back at the end.
    const std::unique_ptr<icu::TimeZone> old(icu::TimeZone::createDefault());
    // ICU takes ownership of the zone, so the test must not delete it.
    icu::TimeZone::adoptDefault(zone);
    VuviObject o;
    // 2021-10-31 01:30 in the summer's last hour and in the same hour again.
    EXPECT_THROW(o.addDate(Date(1635553800000LL)), std::invalid_argument);
    // The second 01:30 is the one that the plain text names, so it needs no offset and can be
    // written. The first would need +2500, which the reader would ignore, and it is refused.
    o.addDate(Date(1635557400000LL));
    // A summer date far from the clock change. The zone is 25 hours ahead here too, but the local
    // time is unambiguous, so no offset has to be written.
    o.addDate(Date(1625087045000LL));
    EXPECT_EQ(textOf(o, 0), "2021-10-31-01-30-00");
    EXPECT_EQ(o.getDate(0)->getTime(), 1635557400000LL);
    EXPECT_EQ(o.getDate(1)->getTime(), 1625087045000LL);
    // adoptDefault() takes ownership again, so it gets a clone while old frees its own copy.
    icu::TimeZone::adoptDefault(old->clone());
}

// Reading is lenient about field values but strict about the pattern. Fields may be too large and
// carry over, but separators must be in place, all six fields must be there, and signs or blanks
// before the digits are refused except for the minus of a year. The year limit applies after the
// carry: "4999999-12-31-23-59-60" is refused because its last second leads into year 5000000.
TEST(VuviObject, DatesInTheDefaultZoneWithoutMilliseconds) {
    norvane::testsupport::LocaleZone zone("Europe/Helsinki", "en_US");
    VuviObject o;
    // 2021-06-30 21:04:05.678 UTC is 2021-07-01 00:04:05 in Helsinki.
    o.addDate(Date(1625087045678LL));
    // Shortly after nine in the evening UTC is already the next day, and the next month, in
    // Helsinki's summer time.
    EXPECT_EQ(textOf(o, 0), "2021-07-01-00-04-05");
    EXPECT_EQ(o.getDate(0)->getTime(), 1625087045000LL);
    // Lenient: month 13 is January of the next year; characters after the seconds are ignored.
    EXPECT_EQ(withText("2021-13-01-00-00-00")->getDate(0)->getTime(), 1640988000000LL);
    EXPECT_EQ(withText("2022-01-01-00-00-00xyz")->getDate(0)->getTime(), 1640988000000LL);

    // Every field carries into the next larger one; read texts are shown as written back.
    const struct {
        const char* text;
        const char* written;
    } carried[] = {
        {"2021-01-01-25-00-00", "2021-01-02-01-00-00"},
        {"2021-01-01-00-00-3600", "2021-01-01-01-00-00"},
        {"2021-02-29-00-00-00", "2021-03-01-00-00-00"},
        {"2021-00-01-00-00-00", "2020-12-01-00-00-00"},
        {"2021-12-32-23-59-60", "2022-01-02-00-00-00"},
        {"2021-1-1-0-0-0", "2021-01-01-00-00-00"},
        {"12345-06-07-08-09-10", "12345-06-07-08-09-10"},
        {"4999999-12-31-23-59-59", "4999999-12-31-23-59-59"},
    };
    // Formatting the parsed date in the same zone shows where the carry ended. In
    // "2021-12-32-23-59-60" day 32 becomes January 1, and second 60 moves it on to January 2 at
    // midnight.
    for (const auto& c : carried) {
        const auto date = withText(c.text)->getDate(0);
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(VuviComn::formatDate(*date), c.written) << c.text;
    }
    // Texts once written in a locale's own digits still read.
    EXPECT_EQ(withText("\u0662\u0660\u0662\u0661-\u0660\u0667-\u0660\u0661-\u0660\u0660-"
                       "\u0660\u0664-\u0660\u0665")
                  ->getDate(0)
                  ->getTime(),
              1625087045000LL);
    // Not the pattern, or past the years a calendar holds.
    for (const char* text :
         {"2021/01/01-00-00-00", "2021-01-01-00-00", "2021-01-01-00-00-", " 2021-01-01-00-00-00",
          "+2021-01-01-00-00-00", "2021-01--1-00-00-00", "2021-01-01 00-00-00", "",
          "5000000-01-01-00-00-00", "4999999-12-31-23-59-60", "100000000-01-01-00-00-00",
          "2021-01-01-00-00-99999999999999999999"})
        EXPECT_EQ(failureOf([&] { (void)withText(text)->getDate(0); }),
                  "Value at index 0 was not a field")
            << text;
}

// Destroying nested shared pointers the ordinary way takes a few stack frames per level and would
// overflow at a million levels. Dropping the root must therefore take the tree apart in a loop,
// yet stop at any object that still has another owner.
TEST(VuviObject, DeepTreesAreDroppedWithoutRecursion) {
    auto root = std::make_shared<VuviObject>();
    std::shared_ptr<VuviObject> middle;
    // A plain pointer is enough to walk down, since each parent keeps its child alive.
    VuviObject* at = root.get();
    for (int i = 0; i < 1'000'000; ++i) {
        auto child = std::make_shared<VuviObject>();
        at->addInt(i);
        at->addVuvi(child);
        if (i == 500'000)
            middle = child;
        at = child.get();
    }
    // Drops the only reference to the top half of the chain. middle is also held here, so it and
    // everything below it must survive.
    root.reset();
    // A subtree held elsewhere keeps its entries.
    ASSERT_EQ(middle->size(), 2);
    // middle was created in round 500,000 but filled in the next one, so its number is 500,001 and
    // its child's is 500,002.
    EXPECT_EQ(middle->getInt(0), 500'001);
    EXPECT_EQ(middle->getVuviObject(1)->getInt(0), 500'002);
}

TEST(VuviObject, KindMismatches) {
    VuviObject o;
    o.addInt(1);
    o.addVuvi(std::make_shared<VuviObject>());
    // A value object without text, which is not the same as a null entry. Getters that can return
    // "absent" treat both alike, but the number getters report the wrong type here instead of a
    // null at the index.
    o.addVuvi(std::make_shared<VuviValue>());
    EXPECT_EQ(failureOf([&] { (void)o.getVuviObject(0); }),
              "Value at index 0 was not an Vuvi Object");
    EXPECT_EQ(failureOf([&] { (void)o.getString(1); }), "Value at index 1 was not a field");
    EXPECT_EQ(failureOf([&] { (void)o.getInt(1); }), "Value at index 1 was not a field");
    EXPECT_NE(o.getVuviObject(1), nullptr);
    // A value without text.
    EXPECT_FALSE(o.getString(2));
    EXPECT_FALSE(o.getDate(2));
    EXPECT_EQ(failureOf([&] { (void)o.getInt(2); }), "Value at index 2 was not an int");
    EXPECT_EQ(failureOf([&] { (void)o.getDouble(2); }), "Value at index 2 was not a double");
    EXPECT_EQ(failureOf([&] { (void)o.getChar(2); }), "The field is not a char field");
}

TEST(VuviComn, CodecOperations) {
    // Decoding makes one pass and does not look at its own output again: ~0 becomes ~, and the 1
    // behind it stays a plain character.
    EXPECT_EQ(*VuviComn::decodeStringForDeserialization(std::string("~01")), "~1");
    // The first ~ is followed by another ~ and so is no escape; it is kept, then ~3 becomes }, and
    // the last ~ has nothing after it.
    EXPECT_EQ(*VuviComn::decodeStringForDeserialization(std::string("~~3~")), "~}~");
    EXPECT_FALSE(VuviComn::encodeStringForSerialization(std::nullopt));
    EXPECT_EQ(failureOf([] { (void)VuviComn::decodeCharForDeserialization(std::nullopt); }),
              "Value is not a char");
    // The hex text is appended to what the buffer already holds, and an absent array appends
    // nothing. The X prefix of stored byte arrays is not added at this level.
    std::string buffer = "<";
    VuviComn::getHexStringFromByteArray(std::vector<uint8_t>{0x0f, 0xf0}, buffer);
    VuviComn::getHexStringFromByteArray(std::optional<std::vector<uint8_t>>(), buffer);
    EXPECT_EQ(buffer, "<0ff0");
    EXPECT_EQ(VuviComn::ConvertHexCharToDecimal(U'F'), 15);
}

}  // namespace
