/*
 * Checks the Base64 converter in both directions, through its whole-text calls and through the
 * slower calls that go by way of text made of the digits 0 and 1. Plain strings are turned into
 * byte holders by byteString and back by bytesOf, so that expectations can be written as literals.
 * What the converter reports goes to the diagnostics, which a DiagnosticsCapture collects, and
 * many tests compare that text whole, the empty text meaning no complaint. Settings are
 * initialised once before the tests, since a report about them would spoil those comparisons.
 */
#include "commons/base64convertor/Base64ConvertorBinary.h"

#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using qorvel::base64convertor::Base64ConvertorBinary;
using qorvel::commons::qvBString;

// No settings file: its absence would be reported among the lines under test.
const bool kSettingsWithoutFile = [] {
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    return true;
}();

// Expected when characters remain after the last full block of four. It is compared letter for
// letter, including the method name inside it.
const std::string kLeftOver =
    "Invalid no of chars in base64 data in Base64Convertor.ConvertBase64ToTextFormat";

std::string bytesOf(const qvBString& b) {
    // An empty holder returns here, so its buffer is not touched at all.
    if (b.getContentLength() == 0)
        return std::string();
    // The count comes from the content length rather than the buffer's own size, and passing it
    // explicitly keeps zero bytes inside the data.
    return std::string(reinterpret_cast<const char*>(b.getBuffer()->data()),
                       static_cast<size_t>(b.getContentLength()));
}

qvBString byteString(const std::string& s) {
    qvBString b;
    // The cast makes a char above 0x7F, negative where char is signed, arrive as its byte value
    // 128 to 255.
    for (char c : s)
        b.addByte(static_cast<uint8_t>(c));
    return b;
}

TEST(Base64ConvertorBinary, Rfc4648Vectors) {
    norvane::testsupport::DiagnosticsCapture capture;
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64ConvertorBinary::ConvertDataToBase64(byteString(plain)), encoded) << plain;
        EXPECT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToData(encoded)), plain) << encoded;
    }
    // One capture spans all the vectors, so a single report from either direction fails here.
    EXPECT_EQ(capture.text(), "");
}

TEST(Base64ConvertorBinary, RoundTripsEveryLengthAndByte) {
    std::mt19937 rng(7);
    // For lengths 1 to 255 the first byte is the length itself, so each non-zero byte value is
    // certain to occur; the other bytes come from a generator with a fixed seed, which makes a
    // failure repeatable.
    for (int len = 0; len <= 260; ++len) {
        std::string plain;
        for (int i = 0; i < len; ++i)
            plain.push_back(static_cast<char>(len < 256 && i == 0 ? len : rng() & 0xFF));
        const std::string text = Base64ConvertorBinary::ConvertDataToBase64(byteString(plain));
        // Every started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8.
        ASSERT_EQ(text.size(), static_cast<size_t>((len + 2) / 3 * 4));
        ASSERT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToData(text)), plain) << len;
    }
}

TEST(Base64ConvertorBinary, LenientDecoding) {
    struct Case {
        std::string text;
        std::string bytes;
        bool leftOver;
    };
    // Foreign characters are dropped before blocks of four are formed, and "=" counts as six zero
    // bits. "QU=D" has the values 16, 20, 0 and 3, which make the bytes 41 40 03. Only "=" at the
    // end of a block shortens it, by two bytes at most, so "====" still yields one zero byte. An
    // incomplete last block is reported and adds nothing, while the blocks before it are kept.
    const Case cases[] = {
        {"Zm9v\r\nYmFy", "foobar", false},
        {" Z m 9 v\tYg==\n", "foob", false},
        {"====", std::string(1, '\0'), false},
        {"QQ==", "A", false},
        {"QUI=", "AB", false},
        {"QQ==QUI=", "AAB", false},  // blocks after a padded one go on
        {"QU=D", "A@\x03", false},   // "=" in third place before a character reads as A
        {"=QQ=", std::string("\x01\x04", 2), false},
        {"QQ", "", true},
        {"Q", "", true},
        {"Zm9vYg", "foo", true},
        {"Zm9v-Y_g==", "foob", false},  // URL-safe characters are dropped
        {"Zm9-vYg", "foo", true},
        {"é€Zm9v", "foo", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps one case's report out of the next comparison.
        norvane::testsupport::DiagnosticsCapture capture;
        EXPECT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToData(c.text)), c.bytes) << c.text;
        EXPECT_EQ(capture.text(), c.leftOver ? norvane::testsupport::ierrLine(kLeftOver) : "")
            << c.text;
    }
}

TEST(Base64ConvertorBinary, LinesAreJoinedWithoutSeparators) {
    // Blocks may run across lines: "Zm9vY" and "mFy" decode only as the joined "Zm9vYmFy", and the
    // null line between them adds nothing.
    qorvel::commons::StringList lines;
    lines.add("Zm9vY");
    lines.add(std::nullopt);
    lines.add("mFy");
    EXPECT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToData(lines)), "foobar");
}

TEST(Base64ConvertorBinary, TableDecoderAgreesWithTheBitTextRoute) {
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::mt19937 rng(11);
    // Each text is exactly one block drawn from the alphabet and "=", so neither route has
    // anything to drop or report as left over, and odd placings such as "=Q=Q" must agree as well.
    for (int i = 0; i < 5000; ++i) {
        char16_t c[4];
        std::string text;
        for (auto& x : c) {
            // Padding more often than its share, so that every padding rule is met.
            const char ch = (rng() % 4 == 0) ? '=' : chars[rng() % chars.size()];
            x = static_cast<char16_t>(ch);
            text.push_back(ch);
        }
        ASSERT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToData(text)),
                  bytesOf(Base64ConvertorBinary::ConvertBase64ToDataBatch(c[0], c[1], c[2], c[3])))
            << text;
    }
    for (int i = 0; i < 2000; ++i) {
        // The block call takes signed bytes and encodeBytes unsigned ones. The casts keep the bit
        // pattern, so -1 on one side is 255 on the other.
        const auto b1 = static_cast<int8_t>(rng()), b2 = static_cast<int8_t>(rng()),
                   b3 = static_cast<int8_t>(rng());
        ASSERT_EQ(
            Base64ConvertorBinary::ConvertDataToBase64Batch(b1, b2, b3),
            Base64ConvertorBinary::encodeBytes(std::vector<uint8_t>{
                static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)}));
    }
}

TEST(Base64ConvertorBinary, BitTextOperations) {
    norvane::testsupport::DiagnosticsCapture capture;
    EXPECT_EQ(Base64ConvertorBinary::ConvertBase64CharToBinaryBigEndian6Bits(u'/'), "111111");
    // Padding gives the same six zeros as "A" and is no error, whereas "-" below gives no digits
    // at all and a report.
    EXPECT_EQ(Base64ConvertorBinary::ConvertBase64CharToBinaryBigEndian6Bits(u'='), "000000");
    EXPECT_EQ(Base64ConvertorBinary::ConvertBase64CharToBinaryBigEndian6Bits(u'B'), "000001");
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(Base64ConvertorBinary::ConvertBase64CharToBinaryBigEndian6Bits(u'-'), "");
    EXPECT_EQ(capture.text(), norvane::testsupport::ierrLine(
                                  "Invalid base64 character '-' in "
                                  "Base64Convertor.ConvertBase64CharToBinaryBigEndian6Bits"));
    // Drops the report about "-", so that the next check for silence sees only the calls after it.
    capture.clear();

    EXPECT_EQ(Base64ConvertorBinary::ConvertBinaryBigEndian6BitsToBase64Char("111110"), u'+');
    // Fewer than six digits are accepted and read as a plain binary number.
    EXPECT_EQ(Base64ConvertorBinary::ConvertBinaryBigEndian6BitsToBase64Char("0"), u'A');
    EXPECT_EQ(capture.text(), "");
    const std::string badValue = norvane::testsupport::ierrLine(
        "Invalid integer value in Base64Convertor.ConvertBinaryBigEndian6BitsToBase64Char");
    // Both texts parse as numbers but fall outside 0 to 63, being 64 and -1: the result is a blank
    // and a report, not an exception.
    for (const char* bits : {"1000000", "-1"}) {
        capture.clear();
        EXPECT_EQ(Base64ConvertorBinary::ConvertBinaryBigEndian6BitsToBase64Char(bits), u' ');
        EXPECT_EQ(capture.text(), badValue) << bits;
    }
    // Text that is no 32-bit binary number throws instead. The leading blank in " 1" is refused
    // here, while ConvertBinaryStringToCardinal below skips it.
    for (const char* bits : {"", "12", "-", "100000000000000000000000000000000", " 1"})
        EXPECT_THROW((void)Base64ConvertorBinary::ConvertBinaryBigEndian6BitsToBase64Char(bits),
                     qorvel::commons::qorvelComn::NumberFormatError)
            << bits;

    capture.clear();
    struct Cardinal {
        const char* bits;
        int32_t value;
        int invalid;
    };
    // A character that is no bit takes the value of its right neighbour and is reported once:
    // "1x1" is 4 + 2 + 1 = 7. "1é0" gives 4 with one report, so é counts as one character and not
    // as its two bytes. Thirty-two ones fill the sign bit too and read as -1.
    const Cardinal cardinals[] = {
        {"", 0, 0},
        {"101\n", 5, 0},
        {" \t101 ", 5, 0},
        {"11111111111111111111111111111111", -1, 0},
        {"100000000000000000000000000000000", 0, 0},  // the 33rd digit's weight wraps to 0
        {"1x1", 7, 1},                                // x counts as the 1 to its right
        {"10x", 4, 1},                                // the last counts as 0
        {"1é0", 4, 1},
    };
    for (const auto& c : cardinals) {
        capture.clear();
        EXPECT_EQ(Base64ConvertorBinary::ConvertBinaryStringToCardinal(c.bits), c.value) << c.bits;
        std::string expected;
        for (int i = 0; i < c.invalid; ++i)
            expected += norvane::testsupport::ierrLine("invalid bit");
        EXPECT_EQ(capture.text(), expected) << c.bits;
    }
}

TEST(Base64ConvertorBinary, BlockWithAForeignCharacterHasShorterBits) {
    norvane::testsupport::DiagnosticsCapture capture;
    // "-" gives no digits: the 18 digits of "QQQ" fill the first two windows and part of the
    // third, which reads as the shorter number 0 ("00").
    EXPECT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToDataBatch(u'-', u'Q', u'Q', u'Q')),
              std::string("\x41\x04\x00", 3));
    // "Q" gives 010000, "-" nothing and each "=" six zeros, so the first eight digits are
    // 01000000, or 40 hex. The two "=" at the end leave only that byte.
    EXPECT_EQ(bytesOf(Base64ConvertorBinary::ConvertBase64ToDataBatch(u'Q', u'-', u'=', u'=')),
              std::string("\x40", 1));
}

TEST(Base64ConvertorBinary, BlockReportsBadCharactersInInputOrder) {
    norvane::testsupport::DiagnosticsCapture capture;
    (void)Base64ConvertorBinary::ConvertBase64ToDataBatch(u'!', u'#', u'$', u'%');
    // The whole text is compared, so the order counts and so does the absence of any further
    // report on a block without a single valid character.
    std::string expected;
    for (const char* c : {"!", "#", "$", "%"})
        expected += norvane::testsupport::ierrLine(
            std::string("Invalid base64 character '") + c +
            "' in Base64Convertor.ConvertBase64CharToBinaryBigEndian6Bits");
    EXPECT_EQ(capture.text(), expected);
}

// A control character in the block is reported in its escaped form: the report stays one line
// and carries no raw control byte.
TEST(Base64ConvertorBinary, BadCharacterReportIsEscaped) {
    norvane::testsupport::DiagnosticsCapture capture;
    // The bad character stands among three valid ones, so exactly one line is expected. The
    // newline has a short escape, the others two upper-case hex digits.
    const struct {
        char16_t c;
        const char* shown;
    } cases[] = {{u'\0', "\\x00"}, {u'\n', "\\n"}, {u'\x1B', "\\x1B"}, {u'\x85', "\\x85"}};
    for (const auto& c : cases) {
        capture.clear();
        (void)Base64ConvertorBinary::ConvertBase64ToDataBatch(u'Q', c.c, u'Q', u'Q');
        EXPECT_EQ(capture.text(),
                  norvane::testsupport::ierrLine(
                      std::string("Invalid base64 character '") + c.shown +
                      "' in Base64Convertor.ConvertBase64CharToBinaryBigEndian6Bits"))
            << c.shown;
    }
}

TEST(Base64ConvertorBinary, FilterKeepsAlphabetAndPadding) {
    // "=" has to survive the filter, since decoding needs it to tell how many bytes a block holds.
    EXPECT_EQ(Base64ConvertorBinary::removeNonBase64CharsFromString("a-b_c d\n=+/é9"), "abcd=+/9");
}

}  // namespace
