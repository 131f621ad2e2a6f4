/*
 * Checks the text form of a family of small mutable holders, each of which keeps its content in a
 * public field named value. One test reads the holders as constructed, then assigns edge values
 * and reads them again, so the second half depends on the same objects. An absent content, be it a
 * date, a string or a Trilian, prints as null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "utils/ByRefBoolean.h"
#include "utils/ByRefByte.h"
#include "utils/ByRefChar.h"
#include "utils/ByRefDate.h"
#include "utils/ByRefDouble.h"
#include "utils/ByRefFloat.h"
#include "utils/ByRefInt.h"
#include "utils/ByRefLong.h"
#include "utils/ByRefObject.h"
#include "utils/ByRefShort.h"
#include "utils/ByRefString.h"
#include "utils/ByRefTrilian.h"

namespace norvane::utils {
namespace {

TEST(ByRefHoldersTest, InitialValuesAndTexts) {
    testsupport::FixedTimeLogCapture utc;  // fixes the time zone for the date text
    ByRefBoolean b;
    ByRefByte y;
    ByRefChar c;
    ByRefDate d;
    ByRefDouble dbl;
    ByRefFloat f;
    ByRefInt i;
    ByRefLong l;
    ByRefObject o;
    ByRefShort s;
    ByRefString str;
    ByRefTrilian t;
    EXPECT_EQ(b.toString(), "false");
    EXPECT_EQ(y.toString(), "0");
    // A new char holder contains the character zero, so its text is one NUL byte and not an empty
    // string.
    EXPECT_EQ(c.toString(), std::string(1, '\0'));
    EXPECT_EQ(d.toString(), "null");
    EXPECT_EQ(dbl.toString(), "0");
    EXPECT_EQ(f.toString(), "0");
    EXPECT_EQ(i.toString(), "0");
    EXPECT_EQ(l.toString(), "0");
    EXPECT_EQ(o.value, nullptr);
    EXPECT_EQ(s.value, 0);
    EXPECT_EQ(str.toString(), "");
    EXPECT_EQ(t.toString(), "null");

    b.value = true;
    y.value = -128;
    c.value = u'\u00e4';
    // Milliseconds since 1970; the last three digits, 042, reappear after the dot with their
    // leading zero.
    d.value = 1425719103042;
    dbl.value = 2.5;
    // Must print as a float: widened to double, 0.1f would show extra digits.
    f.value = 0.1f;
    i.value = std::numeric_limits<int32_t>::min();
    l.value = std::numeric_limits<int64_t>::max();
    str.value = std::nullopt;
    t.value = &Trilian::Other;
    EXPECT_EQ(b.toString(), "true");
    EXPECT_EQ(y.toString(), "-128");
    EXPECT_EQ(c.toString(), "\xC3\xA4");
    EXPECT_EQ(d.toString(), "2015Mar07-090503.042");
    EXPECT_EQ(dbl.toString(), "2.5");
    EXPECT_EQ(f.toString(), "0.1");
    EXPECT_EQ(i.toString(), "-2147483648");
    EXPECT_EQ(l.toString(), "9223372036854775807");
    EXPECT_EQ(str.toString(), "null");
    EXPECT_EQ(t.toString(), "Other");
    // Half of a surrogate pair has no UTF-8 form, so U+FFFD is printed instead.
    c.value = static_cast<char16_t>(0xD800);
    EXPECT_EQ(c.toString(), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace norvane::utils
