/*
 * Checks the text form of floating-point numbers and of the small holders that carry a value by
 * reference. The first test compares javaDoubleText and javaFloatText directly with Java's
 * notation. The second reads the initial value or text of the holders, assigns to their public
 * value and compares toString, where the double holder must show the same notation. Its date check
 * replaces ICU's default time zone for the whole process, so it comes last in the test.
 */
#include "commons/ByRefDouble.h"
#include "commons/ByRefBoolean.h"
#include "commons/ByRefByte.h"
#include "commons/ByRefChar.h"
#include "commons/ByRefDate.h"
#include "commons/ByRefFloat.h"
#include "commons/ByRefInt.h"
#include "commons/ByRefLong.h"
#include "commons/ByRefObject.h"
#include "commons/ByRefShort.h"
#include "commons/ByRefString.h"
#include "commons/ByRefTrilian.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cmath>
#include <limits>

using namespace qorvel::commons;

TEST(ByRefDouble, JavaStyleText) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain notation covers sizes from 0.001 up to but not including 10000000: 0.001 and 9999999.0
    // stay plain, while 5.0E-4 and 1.0E7 get an exponent. At least one digit follows the point,
    // and negative zero keeps its sign.
    const Case cases[] = {
        {1, "1.0"},           {10000000, "1.0E7"},
        {0.0, "0.0"},         {-0.0, "-0.0"},
        {2.5, "2.5"},         {5.0E-4, "5.0E-4"},
        {0.001, "0.001"},     {9999999.0, "9999999.0"},
        {123.456, "123.456"}, {-1.5, "-1.5"},
        {1.0E-10, "1.0E-10"}, {1.2345678E8, "1.2345678E8"},
        {100, "100.0"},       {0.1, "0.1"},
        {1e300, "1.0E300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(javaDoubleText(c.v), c.text) << c.v;
    EXPECT_EQ(javaDoubleText(std::nan("")), "NaN");
    EXPECT_EQ(javaDoubleText(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(javaDoubleText(std::numeric_limits<double>::infinity()), "Infinity");
    // Floats need their own function: widened to double, 0.1f would show the extra digits
    // 0.10000000149011612.
    EXPECT_EQ(javaFloatText(0.1f), "0.1");
    EXPECT_EQ(javaFloatText(1.0e7f), "1.0E7");
    EXPECT_EQ(javaFloatText(3.4028235e38f), "3.4028235E38");
}

TEST(ByRefHolders, InitialValuesAndTexts) {
    ByRefString s;
    EXPECT_EQ(s.toString(), "");
    s.value = std::nullopt;
    EXPECT_EQ(s.toString(), "null");

    ByRefTrilian t;
    EXPECT_EQ(t.toString(), "null");
    // The holder points at one of the shared constants, and a null pointer reads as "null".
    t.value = &Trilian::True;
    EXPECT_EQ(t.toString(), "True");
    t.value = &Trilian::Other;
    EXPECT_EQ(t.toString(), "Other");

    ByRefByte b;
    EXPECT_EQ(b.value, 0);
    b.value = -1;
    EXPECT_EQ(b.toString(), "-1");

    ByRefDouble d;
    d.value = 1;
    EXPECT_EQ(d.toString(), "1.0");
    d.value = 10000000;
    EXPECT_EQ(d.toString(), "1.0E7");
    ByRefFloat f;
    EXPECT_EQ(f.toString(), "0.0");

    ByRefBoolean bo;
    EXPECT_EQ(bo.toString(), "false");
    ByRefInt i;
    ByRefShort sh;
    ByRefLong l;
    EXPECT_EQ(i.value + sh.value + l.value, 0);
    // Beyond the 32-bit range, so a conversion through int would show.
    l.value = -9000000000LL;
    EXPECT_EQ(l.toString(), "-9000000000");

    ByRefChar c;
    EXPECT_EQ(c.value, 0);
    // One UTF-16 unit becomes two bytes, since the text is UTF-8.
    c.value = u'\u00e9';
    EXPECT_EQ(c.toString(), "\xc3\xa9");

    ByRefObject obj;
    EXPECT_FALSE(obj.value.has_value());

    ByRefDate date;
    EXPECT_EQ(date.toString(), "null");
    // ICU takes ownership of the zone. Setting it makes the expected text independent of the
    // machine: 14:07:09 UTC plus three hours is 17:07:09.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("GMT+0300"));
    date.value = 1709647629123LL;  // 2024-03-05 14:07:09 UTC
    EXPECT_EQ(date.toString(), "Tue Mar 05 17:07:09 GMT+3 2024");
}
