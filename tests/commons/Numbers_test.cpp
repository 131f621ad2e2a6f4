/*
 * Checks the free functions of qorvel::commons::qorvelComn, from bit widening, hex text and
 * big-endian fields to byte arrays, random draws, rounding and locale formatting. Many tests run a
 * local table through one loop and stream the row's name or input, so a failure points at its row.
 * Expected errors are checked by exception type or, where the text matters, through fatalMessage,
 * which turns the outcome of a call into a string. Several tests reuse one buffer across steps, so
 * their expected bytes depend on the order of the calls.
 */
#include "commons/qorvelComn_Numbers.h"

#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/LocaleZone.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

namespace qc = qorvel::commons::qorvelComn;
using qc::ByteArray;
using qorvel::commons::CompareResultType;

namespace {

// Runs f and returns the outcome as text, so that one string comparison checks both the exception
// type and its message. An exception not derived from std::exception passes through to the caller.
template <class F>
std::string fatalMessage(F&& f) {
    try {
        f();
    } catch (const qc::FatalProgramError& e) {
        return e.what();
    } catch (const std::exception& e) {
        // The prefix keeps an exception of another type from matching, even if its message is the
        // expected one.
        return std::string("other: ") + e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(Widening, UnsignedValuesOfTheBits) {
    // The signed argument is read as a bit pattern: -1 is 0xFF and gives 255, and -128 is 0x80 and
    // gives 128.
    EXPECT_EQ(qc::b2i(-1), 255);
    EXPECT_EQ(qc::b2iu(-1), 255);
    EXPECT_EQ(qc::b2l(-128), 128);
    EXPECT_EQ(qc::b2su(-1), 255);
    EXPECT_EQ(qc::s2i(-1), 65535);
    EXPECT_EQ(qc::s2lu(-2), 65534);
    // All 32 bits set is 2^32 - 1, which only fits because the result is 64 bits wide.
    EXPECT_EQ(qc::i2lu(-1), 4294967295LL);
    EXPECT_EQ(qc::booleanToByte(true), 1);
    // A non-zero byte such as -7 counts as true here, while the variant with the exception takes 0
    // and 1 and throws for 2.
    EXPECT_TRUE(qc::byteToBoolean(-7));
    EXPECT_FALSE(qc::byteToBooleanWithException(0));
    EXPECT_TRUE(qc::byteToBooleanWithException(1));
    EXPECT_THROW(qc::byteToBooleanWithException(2), qorvel::commons::qorvelByteBooleanException);
}

TEST(HexText, BinaryAndHexDigits) {
    EXPECT_EQ(qc::ConvertCardinalToBinaryString(5, 8), "00000101");
    // The third argument cuts the result to four digits: 00000101 becomes 0101.
    EXPECT_EQ(qc::ConvertCardinalToBinaryString(5, 8, 4), "0101");
    // Zero still yields one digit when no minimum width is asked for.
    EXPECT_EQ(qc::ConvertCardinalToBinaryString(0, 0), "0");
    // Negative values are written as their 32-bit pattern, with no minus sign.
    EXPECT_EQ(qc::ConvertCardinalToBinaryString(-1, 0), std::string(32, '1'));
    EXPECT_EQ(qc::IntToHex(255, 4), "00ff");
    EXPECT_EQ(qc::IntToHex(-1, 0), "ffffffff");
    EXPECT_EQ(qc::IntToHex(0, 0), "0");
    EXPECT_TRUE(qc::IsAHexString(""));
    EXPECT_TRUE(qc::IsAHexString("09afAF"));
    EXPECT_FALSE(qc::IsAHexString("0g"));
    EXPECT_EQ(qc::getHexStringFromByteArray(ByteArray{0, 15, 16, 255}), "000f10ff");
    EXPECT_EQ(qc::getHexStringFromByteArray(qc::OptByteArray()), "");
    std::string buffer = "x:";
    // This overload appends, so the text already in the buffer stays in front.
    qc::getHexStringFromByteArray(ByteArray{0xab}, buffer);
    EXPECT_EQ(buffer, "x:ab");
}

TEST(HexText, BadDigitsCountAsZeroAndAreReported) {
    // Settings are set up before the capture starts, and each row clears the capture, so a count
    // covers one conversion only.
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture capture;
    struct Case {
        const char* text;
        int32_t value;
        int reports;
    };
    // A bad digit adds zero but still takes its place: "1G" is 1 * 16 + 0 = 16, with one report.
    // Nine digits overflow 32 bits and the first drops out, leaving 0x23456789 without a report.
    const Case cases[] = {{"1F", 31, 0},
                          {"F", 15, 0},
                          {"", 0, 0},
                          {"1G", 16, 1},
                          {"80000000", INT32_MIN, 0},
                          {"123456789", 0x23456789, 0},
                          {"ffffffff", -1, 0}};
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_EQ(qc::ConvertHexStringToCardinal(c.text), c.value) << c.text;
        EXPECT_EQ(capture.lines().size(), static_cast<size_t>(c.reports)) << c.text;
    }
    capture.clear();
    qc::ConvertHexStringToCardinal("1G");
    EXPECT_EQ(capture.text(),
              norvane::testsupport::ierrLine("Invalid hex char in ConvertHexCharToDecimal:G"));
    EXPECT_EQ(qc::getByteArrayFromHexString(std::string("00Ff")),
              qc::OptByteArray(ByteArray{0, 255}));
    EXPECT_EQ(qc::getByteArrayFromHexString(std::nullopt), std::nullopt);
    // Two digits make one byte, so an odd length is fatal, and the message gives the length rather
    // than the text.
    EXPECT_EQ(fatalMessage([] { qc::getByteArrayFromHexString(std::string("abc")); }),
              "Invalid hex string has length 3 chars");
}

// Puts every field type through the same boundary checks. The lambdas drop the values they read,
// because only the range checking matters here.
TEST(BigEndian, FieldsAndTheirMessages) {
    struct Case {
        const char* name;
        int width;
        // Reader and writer have separate columns because their texts can differ, as they do for
        // int24.
        const char* getMessage;
        const char* setMessage;
        std::function<void(std::span<const uint8_t>, int32_t)> get;
        std::function<void(std::span<uint8_t>, int32_t)> set;
    };
    const Case cases[] = {
        {"char", 2, "Not enough space", "Not enough space",
         [](auto a, int32_t p) { qc::getCharBigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setCharBigEndianIntoByteArray(a, p, u'x'); }},
        {"int16", 2, "Not enough space", "Not enough space",
         [](auto a, int32_t p) { qc::getInt16BigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setInt16BigEndianIntoByteArray(a, p, 1); }},
        {"int24", 3, "Not enough space for int24", "Not enough space for int",
         [](auto a, int32_t p) { qc::getInt24BigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setInt24BigEndianIntoByteArray(a, p, 1); }},
        {"int32", 4, "Not enough space for int", "Not enough space for int",
         [](auto a, int32_t p) { qc::getInt32BigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setInt32BigEndianIntoByteArray(a, p, 1); }},
        {"float", 4, "Not enough space for int", "Not enough space for int",
         [](auto a, int32_t p) { qc::getFloatThroIntBigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setFloatThroIntBigEndianIntoByteArray(a, p, 1.0f); }},
        {"int56", 7, "Not enough space", "Not enough space",
         [](auto a, int32_t p) { qc::getInt56BigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setInt56BigEndianIntoByteArray(a, p, 1); }},
        {"int64", 8, "Not enough space", "Not enough space",
         [](auto a, int32_t p) { qc::getInt64BigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setInt64BigEndianIntoByteArray(a, p, 1); }},
        {"double", 8, "Not enough space", "Not enough space",
         [](auto a, int32_t p) { qc::getDoubleThroLongBigEndianFromByteArray(a, p); },
         [](auto a, int32_t p) { qc::setDoubleThroLongBigEndianIntoByteArray(a, p, 1.0); }},
    };
    for (const Case& c : cases) {
        // One byte more than the field needs makes offset 1 the last that fits. For int32 that is
        // five bytes: offset 1 uses indexes 1 to 4, and offset 2 would need index 5. The 0xEE
        // filling makes a partial write visible in the comparison with the saved copy.
        ByteArray a(static_cast<size_t>(c.width) + 1, 0xEE);
        EXPECT_NO_THROW(c.get(a, 1)) << c.name;
        EXPECT_EQ(fatalMessage([&] { c.get(a, 2); }), c.getMessage) << c.name;
        ByteArray before = a;
        EXPECT_EQ(fatalMessage([&] { c.set(a, 2); }), c.setMessage) << c.name;
        EXPECT_EQ(a, before) << c.name << ": nothing written";
        // A negative offset is reported as std::out_of_range, not as the fatal error used for lack
        // of space.
        EXPECT_THROW(c.get(a, -1), std::out_of_range) << c.name;
        EXPECT_THROW(c.set(a, -1), std::out_of_range) << c.name;
        EXPECT_EQ(a, before) << c.name;
        // An empty array counts as lack of space even at offset 0.
        EXPECT_EQ(fatalMessage([&] { c.get(ByteArray{}, 0); }), c.getMessage) << c.name;
    }
}

TEST(BigEndian, ValuesRoundTripInNetworkOrder) {
    ByteArray a(8, 0);
    qc::setInt32BigEndianIntoByteArray(a, 0, 0x01020304);
    EXPECT_EQ(a, (ByteArray{1, 2, 3, 4, 0, 0, 0, 0}));
    // Only the low three bytes of -1 are stored, and the zero in the last byte shows that the
    // neighbour is left alone.
    qc::setInt24BigEndianIntoByteArray(a, 4, -1);
    EXPECT_EQ(a, (ByteArray{1, 2, 3, 4, 255, 255, 255, 0}));
    // The same 0xFF bytes are read three ways: int24 and char come back unsigned, as 16777215 and
    // 65535, while int16 keeps its sign and gives -1.
    EXPECT_EQ(qc::getInt24BigEndianFromByteArray(a, 4), 16777215);
    EXPECT_EQ(qc::getInt16BigEndianFromByteArray(a, 4), -1);
    EXPECT_EQ(qc::getCharBigEndianFromByteArray(a, 4), 65535);
    qc::setInt64BigEndianIntoByteArray(a, 0, INT64_MIN + 5);
    EXPECT_EQ(a, (ByteArray{0x80, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(qc::getInt64BigEndianFromByteArray(a, 0), INT64_MIN + 5);
    qc::setInt56BigEndianIntoByteArray(a, 1, -1);
    // Seven bytes of ones read back as 2^56 - 1, not -1, since the 56-bit reader doesn't extend
    // the sign. Byte 0 lies before the field and keeps 0x80 from the previous write.
    EXPECT_EQ(qc::getInt56BigEndianFromByteArray(a, 1), (int64_t{1} << 56) - 1);
    EXPECT_EQ(a[0], 0x80);
    // A NaN never equals itself, so the test compares bit patterns, which also shows that the low
    // bits 0x1234 survive.
    const float payloadNan = std::bit_cast<float>(0x7fc01234u);
    qc::setFloatThroIntBigEndianIntoByteArray(a, 2, payloadNan);
    EXPECT_EQ(std::bit_cast<uint32_t>(qc::getFloatThroIntBigEndianFromByteArray(a, 2)),
              0x7fc01234u);
    qc::setDoubleThroLongBigEndianIntoByteArray(a, 0, -2.5);
    EXPECT_EQ(qc::getDoubleThroLongBigEndianFromByteArray(a, 0), -2.5);
    // -2.5 is stored as 0xC004000000000000, so its sign and top exponent bits land in the first
    // byte.
    EXPECT_EQ(a[0], 0xC0);
}

TEST(ByteArrays, Comparisons) {
    EXPECT_EQ(qc::compareSingleBytes_Unsigned(-1, 1), 1);
    EXPECT_EQ(qc::compareSingleBytes_Unsigned(1, 2), -1);
    EXPECT_EQ(qc::compareSingleBytes_Unsigned(7, 7), 0);
    struct Case {
        ByteArray a, b;
        // A pointer, because the comparison returns a reference to one of the shared result
        // objects and the test checks which object it is.
        const CompareResultType* expected;
    };
    // The first differing byte decides, so {1, 3} is greater than the longer {1, 2, 9}; when one
    // array is a prefix of the other, the length decides. Bytes count as signed in this overload:
    // 0xFF is -1 and lies below 1.
    const Case cases[] = {
        {{1, 2}, {1, 2, 3}, &CompareResultType::SubsetOf},
        {{}, {}, &CompareResultType::Equals},
        {{5}, {}, &CompareResultType::SupersetOf},
        {{}, {5}, &CompareResultType::SubsetOf},
        {{0xFF}, {1}, &CompareResultType::PerfectLessThan},
        {{1, 3}, {1, 2, 9}, &CompareResultType::PerfectGreaterThan},
        {{1, 2, 3}, {1, 2}, &CompareResultType::SupersetOf},
        {{4, 4}, {4, 4}, &CompareResultType::Equals},
    };
    for (const Case& c : cases)
        EXPECT_EQ(&qc::compareByteArrays(qc::OptByteArray(c.a), qc::OptByteArray(c.b)), c.expected)
            << c.expected->getName();
    // The overload with offsets and a length reads bytes as unsigned, so here 0xFF is 255 and
    // greater than 1, the opposite of the table above.
    EXPECT_EQ(qc::compareByteArrays(ByteArray{0xFF}, 0, ByteArray{1}, 0, 1), 1);
    EXPECT_EQ(qc::compareByteArrays(ByteArray{1, 2, 3}, 1, ByteArray{2, 3}, 0, 2), 0);
    // With length 0 the result is equal, although offset 5 lies past the end of both arrays.
    EXPECT_EQ(qc::compareByteArrays(ByteArray{1}, 5, ByteArray{1}, 5, 0), 0);
    EXPECT_THROW(qc::compareByteArrays(ByteArray{1}, 0, ByteArray{1}, 0, 2), std::out_of_range);
    try {
        qc::compareByteArrays(std::nullopt, qc::OptByteArray(ByteArray{}));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "arr1 was null");
    }
    try {
        qc::compareByteArrays(qc::OptByteArray(ByteArray{}), std::nullopt);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "arr2 was null");
    }
}

TEST(ByteArrays, CopyFillInsert) {
    EXPECT_EQ(qc::deepClone(std::nullopt), std::nullopt);
    EXPECT_EQ(qc::deepClone(ByteArray{1, 2}), qc::OptByteArray(ByteArray{1, 2}));
    EXPECT_EQ(qc::takeCopyOfByteArray(ByteArray{1, 2, 3, 4}, 1, 2), (ByteArray{2, 3}));
    // Offset 1 plus length 2 would end at 3, past the two bytes there are.
    EXPECT_THROW(qc::takeCopyOfByteArray(ByteArray{1, 2}, 1, 2), std::out_of_range);
    EXPECT_THROW(qc::takeCopyOfByteArray(ByteArray{1, 2}, 0, -1), std::out_of_range);
    ByteArray a{1, 2, 3, 4};
    qc::initByteArray(a, 1, 2, 9);
    EXPECT_EQ(a, (ByteArray{1, 9, 9, 4}));
    // A zero length writes nothing and is accepted even at an offset past the end. The next call
    // needs 3 + 2 = 5 bytes of 4 and throws before changing any of them.
    qc::initByteArray(a, 10, 0, 7);
    EXPECT_THROW(qc::initByteArray(a, 3, 2, 7), std::out_of_range);
    EXPECT_EQ(a, (ByteArray{1, 9, 9, 4}));
    EXPECT_EQ(qc::insertSpaceIntoArray(ByteArray{1, 2}, 1, 2), (ByteArray{1, 0, 0, 2}));
    // A position equal to the length appends the zero bytes; one further is out of range.
    EXPECT_EQ(qc::insertSpaceIntoArray(ByteArray{1, 2}, 2, 1), (ByteArray{1, 2, 0}));
    EXPECT_EQ(qc::insertSpaceIntoArray(ByteArray{1, 2}, 1, 0), (ByteArray{1, 2}));
    EXPECT_THROW(qc::insertSpaceIntoArray(ByteArray{1, 2}, 3, 1), std::out_of_range);
    EXPECT_THROW(qc::insertSpaceIntoArray(ByteArray{1, 2}, 0, -1), std::out_of_range);
    // A limit of -1 means no limit. The two UTF-8 bytes are one character, U+00E9, and become the
    // single byte 233.
    EXPECT_EQ(qc::convertStringToByteArray_Ascii("a\xc3\xa9", -1), (ByteArray{97, 233}));
    EXPECT_EQ(qc::convertStringToByteArray_Ascii("abc", 2), (ByteArray{97, 98}));
    EXPECT_EQ(qc::convertStringToByteArray_Ascii("abc", 0), ByteArray{});
    // U+20AC doesn't fit in a byte and keeps only its low eight bits, 0xAC.
    EXPECT_EQ(qc::convertStringToByteArray_Ascii("\xe2\x82\xac", 5), ByteArray{0xAC});
}

TEST(Random, PositiveBytesAndBoundedInts) {
    std::mt19937 gen(7);
    // A source whose draws include zero and negative low bytes.
    uint32_t draws[] = {0x100, 0xFF, 0x80, 0x7F, 0x01};
    size_t next = 0;
    qc::RandomSource scripted = [&] { return draws[next++ % 5]; };
    // The low bytes 0x00, 0xFF and 0x80 are zero or negative as signed bytes and are drawn again,
    // so the fourth draw is the first accepted.
    EXPECT_EQ(qc::getRandomByte_PositiveNonZero(scripted), 0x7F);
    EXPECT_EQ(next, 4u);
    qc::RandomSource source = [&] { return static_cast<uint32_t>(gen()); };
    ByteArray bytes(200, 0);
    qc::writeRandomByteArray_PositiveNonZero(source, bytes, 150);
    for (size_t i = 0; i < 150; ++i)
        EXPECT_TRUE(bytes[i] >= 1 && bytes[i] <= 127) << i;
    // Only the requested count is written; the rest keeps its initial zero.
    for (size_t i = 150; i < 200; ++i)
        EXPECT_EQ(bytes[i], 0);
    EXPECT_THROW(qc::writeRandomByteArray_PositiveNonZero(source, bytes, 201), std::out_of_range);
    qc::writeRandomByteArray_PositiveNonZero(source, bytes, 0);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(qc::getRandomInt(3, 3), 3);
    std::set<int32_t> seen;
    // Stops once all six values have turned up. With roughly even draws, the chance of missing one
    // in 600 tries is negligible.
    for (int i = 0; i < 600 && seen.size() < 6; ++i) {
        int32_t v = qc::getRandomInt(1, 6);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 6);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    // From INT32_MIN + 2 to 0 there are 2147483647 values, the largest count that fits in an
    // int32_t. Starting one lower gives 2147483648 and is refused below.
    int32_t wide = qc::getRandomInt(INT32_MIN + 2, 0);
    EXPECT_LE(wide, 0);
    EXPECT_THROW(qc::getRandomInt(2, 1), std::invalid_argument);
    EXPECT_THROW(qc::getRandomInt(INT32_MIN, INT32_MAX), std::invalid_argument);
    EXPECT_THROW(qc::getRandomInt(INT32_MIN + 1, 0), std::invalid_argument);
}

TEST(Arithmetic, TablesOfSmallHelpers) {
    // The tolerance is relative: a difference of 1 passes at 10000, where it is 0.01 percent, but
    // not at 100, where it is 1 percent.
    EXPECT_TRUE(qc::areValuesAlmostEqual(10000, 10001));
    EXPECT_FALSE(qc::areValuesAlmostEqual(100, 101));
    EXPECT_TRUE(qc::areValuesAlmostEqual(1, 1.0001));
    EXPECT_TRUE(qc::areValuesAlmostEqual(3, 3, 0));
    EXPECT_FALSE(qc::areValuesAlmostEqual(NAN, 3));
    struct Div {
        int32_t a, b, q;
    };
    // Positive fractions go up, so 7 / 2 gives 4, and -7 / 2 = -3.5 gives -3.
    for (const Div& d : {Div{7, 2, 4}, Div{6, 2, 3}, Div{0, 5, 0}, Div{-7, 2, -3}, Div{7, -2, -2},
                         Div{INT32_MIN, -1, INT32_MIN}, Div{1, 3, 1}}) {
        EXPECT_EQ(qc::divideRoundUpwards(d.a, d.b), d.q) << d.a << "/" << d.b;
        // INT32_MIN / -1 is 2147483648, which wraps back to INT32_MIN in 32 bits but fits the
        // 64-bit version.
        EXPECT_EQ(qc::divideRoundUpwardsLong(d.a, d.b),
                  d.a == INT32_MIN ? -int64_t{INT32_MIN} : d.q);
    }
    EXPECT_THROW(qc::divideRoundUpwards(1, 0), qc::ArithmeticError);
    EXPECT_THROW(qc::divideRoundUpwardsLong(1, 0), qc::ArithmeticError);
    EXPECT_EQ(qc::minimumValue(3, -2), -2);
    EXPECT_EQ(qc::minIgnoringZero(0, 5), 5);
    EXPECT_EQ(qc::minIgnoringZero(4, 0), 4);
    EXPECT_EQ(qc::minIgnoringZero(4, 2), 2);
    // -1 stands for no value, so it comes back only when both arguments are -1.
    EXPECT_EQ(qc::minIgnoringMinusOne(-1, -1), -1);
    EXPECT_EQ(qc::minIgnoringMinusOne(4, 2), 2);
    EXPECT_EQ(qc::minIgnoringMinusOne(-1, 7), 7);
    EXPECT_EQ(qc::minIgnoringMinusOne(2.5, -1.0), 2.5);
    struct Round {
        double x;
        int32_t r;
    };
    // Halves go up rather than to the even neighbour, so 2.5 gives 3. NaN becomes 0, and values
    // out of range stop at the int32_t limits.
    for (const Round& r : {Round{0.5, 1}, Round{1.49, 1}, Round{2.5, 3}, Round{2.49, 2},
                           Round{NAN, 0}, Round{1e12, INT32_MAX}, Round{-1e12, INT32_MIN}})
        EXPECT_EQ(qc::roundDoubleToInt(r.x), r.r) << r.x;
}

TEST(Arithmetic, ThreeDecimalsInTheDefaultLocale) {
    {
        // The inner block ends this object's life before the German locale is set up below.
        norvane::testsupport::LocaleZone lz("UTC", "en_US");
        EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(1234.5), "1,234.500");
        EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(0), "0.000");
        // The last digit is a tie here and goes to the even neighbour: .0625 becomes .062, and
        // 0.0015 becomes 0.002.
        EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(-1234567.0625), "-1,234,567.062");
        EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(0.0005), "0.000");
        EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(0.0015), "0.002");
    }
    norvane::testsupport::LocaleZone lz("UTC", "de_DE");
    EXPECT_EQ(qc::doubleToStringUserFriendly_3Decimals(1234.5), "1.234,500");
}
