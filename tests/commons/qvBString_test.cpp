/*
 * Checks the byte string: growth, conversions, positional access, searching, text forms and
 * loading from streams and files. Positions count from 1, and a string has an allocated length and
 * a content length that move separately. Bad positions are mostly reported through the diagnostics
 * and answered with a neutral value, while some calls raise an exception instead; the tests pin
 * down which does which. Small helpers build strings and read their content back, and the fixture
 * captures the reports.
 */
#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"

#include "commons/qorvelSettings.h"
#include "commons/qvBString.h"
#include "support/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

using namespace qorvel::commons;
using norvane::testsupport::ierrLine;

namespace {

// Adds the bytes singly, so zeros and values above 127 get in without any conversion.
qvBString bytes(std::initializer_list<uint8_t> b) {
    qvBString s;
    for (uint8_t x : b)
        s.addByte(x);
    return s;
}

// Stores one byte for each character in the default conversion, so for the plain texts used here
// positions in the text and in the bytes agree.
qvBString text(const std::string& t) {
    qvBString s;
    s.addStringAsBytes(t);
    return s;
}

// Reads only the content, not the spare room behind it, and starts at position 1.
std::vector<uint8_t> content(const qvBString& s) {
    std::vector<uint8_t> out;
    for (int32_t i = 1; i <= s.getContentLength(); ++i)
        out.push_back(s.getByteAt(i));
    return out;
}

class ByteString : public ::testing::Test {
protected:
    void SetUp() override { norvane::testsupport::freshSettings(); }
    norvane::testsupport::DiagnosticsCapture capture;
};

}  // namespace

TEST_F(ByteString, GrowthReserves) {
    qvBString s;
    // A new string has no buffer at all; getBufferNonNull answers with an empty one instead of
    // null.
    EXPECT_EQ(s.getBuffer(), nullptr);
    EXPECT_TRUE(s.getBufferNonNull()->empty());
    EXPECT_EQ(s.getAllocLength(), 0);
    s.addByte(1);
    // Growth allocates the length needed plus a reserve of 200: 1 + 200 = 201.
    EXPECT_EQ(s.getAllocLength(), 201);
    EXPECT_EQ(s.getContentLength(), 1);
    // These 200 bytes fill the reserve exactly, so the buffer must not grow yet.
    for (int i = 0; i < 200; ++i)
        s.addByte(2);
    EXPECT_EQ(s.getAllocLength(), 201);
    s.addByte(3);
    // The 202nd byte does not fit, and the new size is 202 + 200 = 402.
    EXPECT_EQ(s.getAllocLength(), 402);

    struct Case {
        std::function<void(qvBString&)> add;
        int32_t alloc;
        std::vector<uint8_t> bytes;
    };
    // Text is added with a reserve of 2000 and single bytes with 200, so "abc" gives 2003 and an
    // int, added byte by byte, gives 201. The UTF-8 case shows that the room is counted in
    // characters: one character gives 2001 although two bytes are stored. Characters outside the
    // default set become "?", whereas addChar keeps the low byte, so U+0141 gives 0x41. Hex pairs
    // may carry a sign: "-1" is 0xFF and "+f" is 0x0F.
    const Case cases[] = {
        {[](qvBString& b) { b.addStringAsBytes("abc"); }, 2003, {0x61, 0x62, 0x63}},
        {[](qvBString& b) { b.addStringAsUnicodeBigEndian("abc"); },
         2006,
         {0, 0x61, 0, 0x62, 0, 0x63}},
        {[](qvBString& b) { b.addInt32BigEndian(0x01020304); }, 201, {1, 2, 3, 4}},
        {[](qvBString& b) { b.addInt32LittleEndian(0x01020304); }, 201, {4, 3, 2, 1}},
        {[](qvBString& b) { b.addInt24BigEndian(static_cast<int32_t>(0xFFA1B2C3)); },
         201,
         {0xA1, 0xB2, 0xC3}},
        {[](qvBString& b) { b.addInt64BigEndian(1); }, 201, {0, 0, 0, 0, 0, 0, 0, 1}},
        {[](qvBString& b) { b.AddWordAsBinary_HighFirst(0x1234); }, 201, {0x12, 0x34}},
        {[](qvBString& b) { b.AddCardinalAsBinary_HighFirst(-2); }, 201, {0xFF, 0xFF, 0xFF, 0xFE}},
        {[](qvBString& b) { b.addCharUnicodeBigEndian(u'\u20ac'); }, 201, {0x20, 0xAC}},
        {[](qvBString& b) { b.addChar(u'\u0141'); }, 201, {0x41}},
        {[](qvBString& b) { b.addStringAsBytes("\xc3\xa9\xe2\x82\xac"); }, 2002, {0xE9, '?'}},
        {[](qvBString& b) { b.addStringAsBytes("\xc3\xa9", "UTF-8"); }, 2001, {0xC3, 0xA9}},
        {[](qvBString& b) { b.addHexString(" 0aFf "); }, 201, {0x0A, 0xFF}},
        {[](qvBString& b) { b.addHexString("-1+f"); }, 201, {0xFF, 0x0F}},
        {[](qvBString& b) { b.addqvBString(text("xy")); }, 2002, {'x', 'y'}},
        {[](qvBString& b) {
             // With a reserve of 0 the buffer grows by exactly what is needed, here to 2.
             b.setPerfValues(0);
             b.addByte(9);
             b.addByte(8);
         },
         2,
         {9, 8}},
    };
    for (const auto& c : cases) {
        qvBString b;
        c.add(b);
        EXPECT_EQ(b.getAllocLength(), c.alloc);
        EXPECT_EQ(content(b), c.bytes);
    }
    EXPECT_EQ(capture.text(), "");
}

TEST_F(ByteString, HexStringFailures) {
    qvBString b;
    // An odd number of digits is reported and nothing is added, whereas a bad digit raises an
    // exception.
    b.addHexString("abc");
    EXPECT_EQ(b.getContentLength(), 0);
    EXPECT_EQ(capture.text(), ierrLine("Invalid Hex String"));
    qvBString c;
    EXPECT_THROW(c.addHexString("0g"), std::invalid_argument);
    // The length of 4 is even, so conversion starts: "01" is stored before " 2" raises. Pairs
    // converted before the failure stay in the string.
    EXPECT_THROW(c.addHexString("01 2"), std::invalid_argument);
    EXPECT_EQ(content(c), std::vector<uint8_t>({0x01}));
}

TEST_F(ByteString, UnknownCharsetIsReportedAndRaised) {
    qvBString b;
    // Appending both reports and raises, and leaves the content empty.
    EXPECT_THROW(b.addStringAsBytes("x", "NO-SUCH-SET"), UnsupportedEncodingError);
    EXPECT_EQ(b.getContentLength(), 0);
    EXPECT_THAT(
        capture.text(),
        ::testing::StartsWith(std::string("[") + norvane::testsupport::kFixedStamp +
                              "] INTERNALERROR:qorvel::commons::UnsupportedEncodingException\n"
                              "NO-SUCH-SET\n"));
    capture.clear();
    qvBString t = text("ab");
    // Writing at a position raises the same error but does not report it.
    EXPECT_THROW(t.setStringAsBytesAt(1, "x", "NO-SUCH-SET"), UnsupportedEncodingError);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(ByteString, AllocationAndContentLength) {
    qvBString b = text("0123456789");
    // Shrinking below the content is allowed: it is reported, and the content is cut to the new
    // size.
    b.setAllocLength(5);
    EXPECT_EQ(
        capture.text(),
        ierrLine(
            "qvBString WARNING:Going to be reallocated to a size smaller than content length"));
    EXPECT_EQ(b.asString(), "01234");
    EXPECT_EQ(b.getAllocLength(), 5);
    // A size of 0 gives up the buffer altogether, so it is null again and not just empty.
    b.setAllocLength(0);
    EXPECT_EQ(b.getBuffer(), nullptr);
    EXPECT_EQ(b.getContentLength(), 0);

    capture.clear();
    qvBString c = text("abcdef");
    // Lengths out of range are moved to the nearest limit and reported: -1 becomes 0, and 99999
    // becomes the allocated length.
    c.setContentLength(-1);
    EXPECT_EQ(c.getContentLength(), 0);
    c.setContentLength(99999);
    EXPECT_EQ(c.getContentLength(), c.getAllocLength());
    EXPECT_EQ(capture.text(),
              ierrLine("qvBString.setContentLength was called with a negative value. Setting 0") +
                  ierrLine("qvBString.setContentLength was called with a value greater than "
                           "AllocLength. Setting to AllocLength"));
    // Clearing resets the content length only; the buffer and its bytes remain, which the next
    // lines make visible.
    c.clear();
    c.setContentLength(6);
    EXPECT_EQ(c.asString(), "abcdef");  // old bytes show again

    // A negative size raises before anything is changed, so the content length is still 6
    // afterwards. The same holds for a string without a buffer.
    EXPECT_THROW(c.setAllocLength(-1), std::bad_alloc);
    EXPECT_EQ(c.getContentLength(), 6);
    qvBString none;
    EXPECT_THROW(none.setAllocLength(-1), std::bad_alloc);

    c.setLeastAllocLength();
    EXPECT_EQ(c.getBuffer()->size(), 6u);
    // Once cleared, the least size that holds the content is 0, and that releases the buffer as
    // setAllocLength(0) does.
    qvBString empty = text("");
    empty.addByte(1);
    empty.clear();
    empty.setLeastAllocLength();
    EXPECT_EQ(empty.getBuffer(), nullptr);
}

TEST_F(ByteString, SharedBufferIsAdoptedAndLeftBehindOnGrowth) {
    // The string takes the caller's array without copying it; the second argument says how many of
    // its bytes are content.
    auto array = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    qvBString b(array, 2);
    EXPECT_EQ(b.getBuffer(), array);
    EXPECT_EQ(b.getAllocLength(), 3);
    EXPECT_EQ(b.getContentLength(), 2);
    b.setByteAt(1, 9);
    EXPECT_EQ((*array)[0], 9);  // shared until the next reallocation
    // The first byte still fits into the third place of the shared array. The second needs a
    // fourth place, so the string moves to a buffer of its own and the caller's array keeps its
    // size of 3.
    b.addByte(4);
    b.addByte(5);
    EXPECT_NE(b.getBuffer(), array);
    EXPECT_EQ(array->size(), 3u);
    EXPECT_EQ(content(b), std::vector<uint8_t>({9, 2, 4, 5}));
    // A content length beyond the array is limited to the array's size, 2 instead of 10.
    qvBString big(std::make_shared<std::vector<uint8_t>>(2), 10);
    EXPECT_EQ(big.getContentLength(), 2);
    big.setBuffer(nullptr, 0);
    EXPECT_EQ(big.getAllocLength(), 0);
}

TEST_F(ByteString, InsertDeleteCopyEquals) {
    qvBString b = text("AB");
    // Without a reserve, and with the buffer cut to the content, the allocated length shows
    // exactly how much insert asks for.
    b.setPerfValues(0);
    b.setLeastAllocLength();
    // Position 3 is one past the content of 2 and still allowed: it appends 3 bytes, giving 5.
    // Inserting 0 bytes changes nothing.
    b.insert(3, 3);
    EXPECT_EQ(b.getContentLength(), 5);
    EXPECT_EQ(b.getAllocLength(), 5);
    b.insert(1, 0);
    EXPECT_EQ(b.getContentLength(), 5);
    qvBString g = text("ABC");
    // The gap opens in front of position 2, so "BC" moves to 4 and 5 and the two new places are
    // filled by the next calls.
    g.insert(2, 2);
    g.setByteAt(2, 'x');
    g.setByteAt(3, 'y');
    EXPECT_EQ(g.asString(), "AxyBC");
    // With 5 bytes of content, positions 1 to 6 are accepted; 0 and 7 raise, and the message names
    // the position and the length.
    try {
        g.insert(0, 1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Insert index was less than 1 (0) for contentlength 5");
    }
    try {
        g.insert(7, 1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Insert index was too large (7) for contentlength 5");
    }

    struct DeleteCase {
        int32_t start, count;
        const char* left;
    };
    // The count runs from the given start even if that lies before the content: 0 with 3 covers
    // positions 0 to 2 and removes "AB", and -1 with 5 covers -1 to 3 and removes "ABC". A count
    // past the end stops at the end, and a start past the end removes nothing.
    const DeleteCase deletes[] = {
        {0, 3, "CDE"}, {2, 10, "A"}, {6, 1, "ABCDE"}, {2, 2, "ADE"}, {-1, 5, "DE"}};
    for (const auto& d : deletes) {
        qvBString s = text("ABCDE");
        s.Delete(d.start, d.count);
        EXPECT_EQ(s.asString(), d.left) << d.start << "," << d.count;
    }
    EXPECT_EQ(capture.text(), ierrLine("qvBString.Delete - index invalid") +
                                  ierrLine("qvBString.Delete - index invalid"));
    // With one argument everything from that position on is removed: 3 leaves "AB", 0 or 1 leaves
    // nothing, and 9 lies past the end and leaves all.
    const std::pair<int32_t, const char*> cuts[] = {{3, "AB"}, {1, ""}, {0, ""}, {9, "ABCDE"}};
    for (const auto& [at, left] : cuts) {
        qvBString s = text("ABCDE");
        s.Delete(at);
        EXPECT_EQ(s.asString(), left);
    }

    qvBString src = text("ABCDE");
    // A count past the end is cut to what is there, two bytes, and the copy gets the text reserve:
    // 2 + 2000.
    qvBString de = src.copy(4, 10);
    EXPECT_EQ(de.asString(), "DE");
    EXPECT_EQ(de.getAllocLength(), 2002);
    // Starting just past the end gives an empty string that has no buffer.
    EXPECT_EQ(src.copy(6, 1).getBuffer(), nullptr);
    EXPECT_EQ(src.copy(3).asString(), "CDE");
    // Unlike Delete, copy raises on a start before 1 and on a negative count.
    EXPECT_THROW(src.copy(0, 1), std::out_of_range);
    EXPECT_THROW(src.copy(1, -1), std::out_of_range);
    qvBString clone = src.doClone();
    EXPECT_TRUE(clone.equals(src));
    // Equal content must not mean a shared buffer, or a change to the clone would show in the
    // source.
    EXPECT_NE(clone.getBuffer(), src.getBuffer());

    qvBString self = text("ab");
    // Source and target are the same object here, so the length to add must be taken before the
    // content grows: 2 bytes become 4.
    self.addqvBString(self);
    EXPECT_EQ(self.asString(), "abab");
    EXPECT_TRUE(qvBString().equals(qvBString()));
    EXPECT_FALSE(text("AB").equals(text("ABC")));
    EXPECT_FALSE(text("AB").equals(text("AC")));
}

TEST_F(ByteString, FixedWidthAccess) {
    qvBString b = bytes({1, 2, 3, 4, 5});
    EXPECT_EQ(b.getInt32BigEndianAt(1), 0x01020304);
    // This is the last position where four bytes fit into five: 5 - 4 + 1 = 2.
    EXPECT_EQ(b.getInt32BigEndianAt(2), 0x02030405);
    EXPECT_EQ(b.getInt32LittleEndianAt(1), 0x04030201);
    EXPECT_EQ(b.getInt24BigEndianAt(3), 0x030405);
    EXPECT_EQ(b.getInt16BigEndianAt(4), 0x0405);
    EXPECT_EQ(capture.text(), "");

    struct Failure {
        std::function<void()> call;
        const char* report;
    };
    // Each too-large position here is just past the last one at which the whole value fits. Reads
    // then return 0, or a blank for a character.
    const Failure failures[] = {
        {[&] { EXPECT_EQ(b.getInt32BigEndianAt(3), 0); },
         "qvBString:Index too large in qvBString.getInt32BigEndian"},
        {[&] { EXPECT_EQ(b.getInt16BigEndianAt(5), 0); },
         "qvBString:Index too large in qvBString.getInt16BigEndian"},
        {[&] { EXPECT_EQ(b.getInt24BigEndianAt(4), 0); },
         "qvBString:Index too large in qvBString.getInt24BigEndian"},
        {[&] { EXPECT_EQ(b.getInt32LittleEndianAt(3), 0); },
         "qvBString:Index too large in qvBString.getInt32LittleEndian"},
        {[&] { EXPECT_EQ(b.getInt64BigEndianAt(1), 0); },
         "qvBString:Index too large in qvBString.getInt64BigEndian"},
        {[&] { EXPECT_EQ(b.getCharUnicodeBigEndianAt(5), u' '); },
         "qvBString:Index too large in qvBString.getCharUnicodeBigEndianAt"},
        {[&] { b.setCharUnicodeBigEndianAt(5, u'x'); },
         "qvBString:Index too large in qvBString.setCharUnicodeBigEndianAt"},
        {[&] { b.setInt16BigEndianAt(5, 1); },
         "qvBString:Index too large in qvBString.setInt16BigEndian"},
        {[&] { b.setInt24BigEndianAt(4, 1); },
         "qvBString:Index too large in qvBString.setInt24BigEndian"},
        {[&] { b.setInt32BigEndianAt(3, 1); },
         "qvBString:Index too large in qvBString.setInt32BigEndian"},
        {[&] { b.setInt32LittleEndianAt(3, 1); },
         "qvBString:Index too large in qvBString.setInt32LittleEndian"},
        {[&] { b.setInt64BigEndianAt(1, 1); },
         "qvBString:Index too large in qvBString.setInt64BigEndian"},
        {[&] { b.setByteAt(6, 1); }, "qvBString:Index too large in qvBString.CharAt"},
        {[&] { b.setByteAt(0, 1); }, "qvBString:Index was less than 0 in qvBString.SetCharAt"},
        {[&] { EXPECT_EQ(b.getByteAt(0), 0); },
         "qvBString:Index was less than 0 in qvBString.CharAt"},
        {[&] { b.setStringAsBytesAt(5, "AB"); },
         "qvBString:Index too large in qvBString.setStringAsBytesAt"},
    };
    for (const auto& f : failures) {
        capture.clear();
        f.call();
        // Expecting exactly one report shows that the range is checked for the whole value, not
        // once for each missing byte.
        EXPECT_EQ(capture.text(), ierrLine(f.report));
    }
    // The refused writes must not have stored even the bytes that would have fitted.
    EXPECT_EQ(content(b), std::vector<uint8_t>({1, 2, 3, 4, 5}));

    capture.clear();
    // An empty text needs no room, so the position just past the end is accepted without a report.
    b.setStringAsBytesAt(6, "");
    EXPECT_EQ(capture.text(), "");
    b.setInt16BigEndianAt(0, 0x1234);  // low byte at 1, the byte for position 0 is dropped
    EXPECT_EQ(b.getByteAt(1), 0x34);
    EXPECT_EQ(capture.text(), ierrLine("qvBString:Index was less than 0 in qvBString.SetCharAt"));

    qvBString fe = bytes({0xFF, 0xFE});
    // Two bytes are read as a signed value, so FF FE is -2; the character read below takes the
    // same bytes as unsigned.
    EXPECT_EQ(fe.getInt16BigEndianAt(1), -2);
    EXPECT_EQ(fe.getCharUnicodeBigEndianAt(1), u'\xFFFE');
    // Three bytes are not sign-extended: FF FF FF is 16777215, not -1.
    EXPECT_EQ(bytes({0xFF, 0xFF, 0xFF}).getInt24BigEndianAt(1), 16777215);
    qvBString eight;
    for (int i = 0; i < 10; ++i)
        eight.addByte(0);
    // Positions 2 to 9 of the ten are written, so the zeros at both ends would show a write that
    // is one place off.
    eight.setInt64BigEndianAt(2, 0x0102030405060708LL);
    EXPECT_EQ(content(eight), std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(eight.getInt64BigEndianAt(2), 0x0102030405060708LL);
    eight.setInt32LittleEndianAt(1, 0x0A0B0C0D);
    EXPECT_EQ(eight.getInt32LittleEndianAt(1), 0x0A0B0C0D);
    // Position 9 is the last at which a two-byte character fits into ten bytes.
    eight.setCharUnicodeBigEndianAt(9, u'\u20ac');
    EXPECT_EQ(eight.getCharUnicodeBigEndianAt(9), u'\u20ac');
    eight.setStringAsBytesAt(5, "hi");
    EXPECT_EQ(eight.getCharAt(5), u'h');
    // One byte is stored for the character, its low one: U+0178 reads back as 0x78.
    eight.setCharAt(7, u'\u0178');
    EXPECT_EQ(eight.getCharAt(7), 0x78);
}

TEST_F(ByteString, TooLargeByteReadNamesTheByteStringAndPrintsATrace) {
    qvBString b = text("ab");
    ::testing::internal::CaptureStderr();
    // A read past the end returns 0, reports with the string's DebugName, "null" while none is
    // set, and prints a stack trace. The trace goes to standard error, so it is caught separately
    // from the diagnostics.
    EXPECT_EQ(b.getByteAt(3), 0);
    b.DebugName = "logo";
    b.getByteAt(3);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.text(), ierrLine("qvBString(null):Index too large in qvBString.CharAt") +
                                  ierrLine("qvBString(logo):Index too large in qvBString.CharAt"));
    EXPECT_THAT(err,
                ::testing::StartsWith(
                    "qorvel::commons::qorvelException: Dummy Exception for finding location\n"));
}

TEST_F(ByteString, SearchAndUnicodeAtPosition) {
    // Searches return the position of the first match counted from 1, which leaves 0 free for "not
    // found".
    EXPECT_EQ(qvBString().searchForByte(1), 0);
    EXPECT_EQ(text("ABCBC").searchForByte('C'), 3);
    EXPECT_EQ(text("ABCBC").searchForqvBString(text("BC")), 2);
    EXPECT_EQ(text("ABC").searchForqvBString(text("CX")), 0);
    // Searching for an empty string counts as not found, and so does one longer than the string
    // searched.
    EXPECT_EQ(text("ABC").searchForqvBString(qvBString()), 0);
    EXPECT_EQ(text("ABC").searchForqvBString(text("ABCD")), 0);
    // The characters are taken at byte positions 1 and 3, two bytes for each.
    EXPECT_EQ(bytes({0, 0x41, 0, 0x42}).getStringAsUnicodeBigEndianAt(1, 3), "AB");
    EXPECT_EQ(capture.text(), "");
    // The character at position 3 lacks its second byte, so it is reported and replaced by a blank
    // while the first one is kept.
    EXPECT_EQ(bytes({0, 0x41, 0}).getStringAsUnicodeBigEndianAt(1, 3), "A ");
    EXPECT_EQ(capture.text(),
              ierrLine("qvBString:Index too large in qvBString.getCharUnicodeBigEndianAt"));
}

TEST_F(ByteString, TextForms) {
    EXPECT_EQ(qvBString().asString(), "");
    // An empty string gives an empty text even for an unknown character set; with content the same
    // name raises.
    EXPECT_EQ(qvBString().asString(std::string("NO-SUCH-SET")), "");
    EXPECT_THROW(text("a").asString(std::string("NO-SUCH-SET")), UnsupportedEncodingException);
    qvBString a = text("a");
    // The static form accepts a null pointer, and it answers an unknown character set with "?"
    // instead of raising.
    EXPECT_EQ(qvBString::asStringSafe(&a, std::string("NO-SUCH-SET")), "?");
    EXPECT_EQ(qvBString::asStringSafe(nullptr), "");
    EXPECT_EQ(qvBString::asStringSafe(&a), "a");

    struct Case {
        qvBString b;
        std::function<std::string(const qvBString&)> form;
        std::string expected;
    };
    // Binds a character set name, so that the call fits the one-argument form used in the table.
    auto named = [](const char* cs) {
        return [cs](const qvBString& b) { return b.asString(std::string(cs)); };
    };
    // Bytes that are invalid in UTF-8 become U+FFFD, and a last odd byte is dropped from two-byte
    // text. The control character filter also removes 0x85, not just values below 32. The dumps
    // differ in detail: DebugDumpHex pads to two digits, the others do not, and the friendly forms
    // add the character in quotes for "A" and "z" but not for 0x0A, 0 or 0xC1.
    Case cases[] = {
        {bytes({0xC3, 0xA9}), named("UTF-8"), "\xc3\xa9"},
        {bytes({0xC3, 0xA9}), named("ISO-8859-1"), "\xc3\x83\xc2\xa9"},
        {bytes({0xFF, 0x41}), named("UTF-8"),
         "\xef\xbf\xbd"
         "A"},
        {bytes({0xA4}), named("ISO-8859-15"), "\xe2\x82\xac"},
        {bytes({0x41, 0x42, 0, 0x43}), &qvBString::asStringFromNullTerminated, "AB"},
        {bytes({0x41, 0x42}), &qvBString::asStringFromNullTerminated, "AB"},
        {bytes({0x41, 0x0D, 0x0A, 0x42}), &qvBString::asStringNoControlChars, "AB"},
        {bytes({0x41}), &qvBString::asStringNoControlChars, "A"},
        {bytes({0x41, 0x85, 0x42}), &qvBString::asStringNoControlChars, "AB"},
        {bytes({0, 0x41, 0, 0xE9}), &qvBString::asStringUnicodeBigEndian, "A\xc3\xa9"},
        {bytes({0, 0x41, 0}), &qvBString::asStringUnicodeBigEndian, "A"},
        {bytes({0x41}), &qvBString::asStringUnicodeBigEndian, ""},
        {bytes({0, 0x0F, 0xFF}), [](const qvBString& b) { return b.asHexString(); }, "000fff"},
        {bytes({0, 0x0F, 0xFF}), [](const qvBString& b) { return b.asHexNoSpaces(); }, "000fff"},
        {qvBString(), [](const qvBString& b) { return b.asHexString(); }, ""},
        {bytes({0x41, 0x0A, 0}), &qvBString::DebugDump, " 65(41) 10(A) 0(0)"},
        {bytes({0x41, 0x0A, 0}), &qvBString::DebugDumpHex, " 41 0A 00"},
        {bytes({0x41, 0x0A, 0}), &qvBString::DebugDumpFriendly, " 65(41)'A' 10(A) 0(0)"},
        {bytes({0x41, 0x0A, 0}), &qvBString::DebugDumpHexFriendly, " 41'A' A 0"},
        {bytes({0xFF}), &qvBString::DebugDumpHex, " FF"},
        {bytes({0xFF}), &qvBString::DebugDump, " 255(FF)"},
        {bytes({0x7A}), &qvBString::DebugDumpFriendly, " 122(7A)'z'"},
        {bytes({0xC1}), &qvBString::DebugDumpHexFriendly, " C1"},
        {text("hello"), [](const qvBString& b) { return b.getStringFromBytesAt(2, 3); }, "ell"},
        {text("hello"), [](const qvBString& b) { return b.getStringFromBytesAt(4, 30); }, "lo"},
        {bytes({0, 0x41, 0, 0x42, 0}),
         [](const qvBString& b) { return b.getStringUnicodeBigEndianAt(3, 9); }, "B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.form(c.b), c.expected) << c.expected;
    // A count past the end is cut short, as the table shows, but a start before 1 raises.
    EXPECT_THROW(text("x").getStringFromBytesAt(0, 1), std::out_of_range);
    std::string buf = "pre:";
    // This form appends to the given text and keeps what is already there.
    bytes({0xAB}).asHexNoSpaces(buf);
    EXPECT_EQ(buf, "pre:ab");
    ByRefqvBString holder;
    // An empty holder prints "null" instead of failing on the missing string.
    EXPECT_EQ(holder.toString(), "null");
    holder.value = std::make_shared<qvBString>(text("v"));
    EXPECT_EQ(holder.toString(), "v");
    EXPECT_EQ(capture.text(), "");
}

namespace {

// Yields n bytes, then fails.
class FailingBuf : public std::streambuf {
public:
    explicit FailingBuf(int n) : data_(static_cast<size_t>(n), 'z') {
        // The whole of data_ is offered as the read area, so a reader gets the n bytes first and
        // calls underflow only when they are used up.
        setg(data_.data(), data_.data(), data_.data() + n);
    }

protected:
    // Throws where a normal end of data would return eof. The stream around this buffer catches
    // that and sets its bad state, so the loader has to tell a bad stream from a finished one.
    int_type underflow() override { throw std::ios_base::failure("device error"); }

private:
    std::string data_;
};

}  // namespace

TEST_F(ByteString, LoadingStreamsAndFiles) {
    std::istringstream empty("");
    qvBString e = qvBString::getAllDataFromInputStream(empty);
    EXPECT_EQ(e.getContentLength(), 0);
    std::istringstream in(std::string(2500, 'q'));
    // 2500 is no multiple of 1000, so the data ends in the middle of a block and the short last
    // part must be kept.
    qvBString all = qvBString::getAllDataFromInputStream(in, 1000);
    EXPECT_EQ(all.getContentLength(), 2500);
    EXPECT_EQ(all.asString(), std::string(2500, 'q'));
    std::istringstream again("x");
    // A block size of 0 could never make progress, so it is refused.
    EXPECT_THROW(qvBString::getAllDataFromInputStream(again, 0), std::invalid_argument);

    // A read error is raised, not taken as the end of the data.
    FailingBuf failing(300);
    std::istream broken(&failing);
    EXPECT_THROW(qvBString::getAllDataFromInputStream(broken, 1000), std::ios_base::failure);

    norvane::testsupport::TempDir dir;
    std::string payload;
    // Multiplying by 7 runs through all 256 byte values, so zeros and line ends are included and
    // any text conversion would change the content.
    for (int i = 0; i < 5000; ++i)
        payload += static_cast<char>(i * 7);
    std::string path = dir.file("logo.png", payload);
    qvBString logo = qvBString::loadFile(path, 1024);
    EXPECT_GT(logo.getAllocLength(), logo.getContentLength());
    // Loading leaves spare room behind the content; it is cut off so that the whole buffer can be
    // compared with the payload.
    logo.setLeastAllocLength();
    ASSERT_TRUE(logo.getBuffer());
    EXPECT_EQ(*logo.getBuffer(), std::vector<uint8_t>(payload.begin(), payload.end()));

    EXPECT_THROW(qvBString::loadFile((dir.path() / "missing").string(), 1024),
                 std::filesystem::filesystem_error);
    // A directory and a file that fails on reading raise the same type as a missing file. Reading
    // the failing file through a stream, as below, raises the stream's own error type.
    EXPECT_THROW(qvBString::loadFile(dir.path().string(), 1024), std::filesystem::filesystem_error);
    EXPECT_THROW(qvBString::loadFile("/proc/self/mem", 1024), std::filesystem::filesystem_error);
    std::ifstream mem("/proc/self/mem", std::ios::binary);
    EXPECT_THROW(qvBString::getAllDataFromInputStream(mem), std::ios_base::failure);
    EXPECT_THROW(qvBString::loadFile(path, 0), std::invalid_argument);
    // Every load closed its file.
    size_t open = 0;
    // Each entry is a link from an open descriptor of this process to its file, so a load that
    // left its file open would be found by the path.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code form does not throw if a link cannot be read; it returns an empty path,
        // which does not match.
        if (std::filesystem::read_symlink(fd.path(), ec) == std::filesystem::path(path))
            ++open;
    }
    EXPECT_EQ(open, 0u);
}
