/*
 * Pins the wire format by comparing exact bytes: encoder calls are turned into hex strings,
 * decoder calls consume hand-written bytes, and the frame helpers measure buffers that may be
 * incomplete. An element starts with a tag varint and a type byte, and the length-wrapped ones add
 * a length varint before their content. Most checks are tables of cases that build a fresh
 * encoder, decoder or buffer per row, so no position or open wrapper carries over from one row to
 * the next.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ostrel/DecodeException.h"
#include "ostrel/OstrelCoder.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelEncoder.h"
#include "ostrel/OstrelTool.h"
#include "support/HexBytes.h"

using namespace norvane::ostrel;
using norvane::testsupport::hexOf;
using norvane::testsupport::hx;

namespace {

// Turns the expected throw into its text. When nothing is thrown the marker string comes back, so
// a missing error shows as a plain mismatch; an exception outside std::logic_error passes through
// and fails the test.
template <typename F>
std::string logicMessage(F&& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(OstrelEncoder, HeadersAndPrimitives) {
    // Varints carry seven bits a byte, low group first. A tag of -1 is written as 64 bits, nine ff
    // bytes and 01, while writeVarInt(-1) stops at 32 bits: four ff bytes hold 28 and 0f the last
    // four. Zigzag maps -64 to 127, one byte, and 64 to 128, two bytes. The string length counts
    // UTF-8 bytes, so the two characters give 3.
    struct Case {
        void (*write)(OstrelEncoder&);
        const char* bytes;
    } cases[] = {
        {[](OstrelEncoder& e) { e.writeTag(1, 20); }, "01 14"},
        {[](OstrelEncoder& e) { e.writeTag(-1, 0); }, "ff ff ff ff ff ff ff ff ff 01 00"},
        {[](OstrelEncoder& e) { e.writeVarInt(-1); }, "ff ff ff ff 0f"},
        {[](OstrelEncoder& e) { e.writeVarLong(-1); }, "ff ff ff ff ff ff ff ff ff 01"},
        {[](OstrelEncoder& e) { e.writeVarZInt(-64); }, "7f"},
        {[](OstrelEncoder& e) { e.writeVarZLong(64); }, "80 01"},
        {[](OstrelEncoder& e) { e.writeFloat(1.0f); }, "00 00 80 3f"},
        {[](OstrelEncoder& e) { e.writeDouble(1.0); }, "00 00 00 00 00 00 f0 3f"},
        {[](OstrelEncoder& e) { e.writeLenStringUtf8("h\xc3\xa9"); }, "03 68 c3 a9"},
        {[](OstrelEncoder& e) { e.writeRawStringUtf8("hi"); }, "68 69"},
        {[](OstrelEncoder& e) { e.writeByte(0xfe); }, "fe"},
    };
    for (const auto& c : cases) {
        OstrelEncoder e;
        c.write(e);
        EXPECT_EQ(hexOf(e.toBytes()), c.bytes);
    }
}

TEST(OstrelEncoder, LengthWrappedElements) {
    OstrelEncoder e;
    // The length is known only at close. 300 is 2 * 128 + 44, so it becomes ac 02, and the total
    // is 2 header bytes + 2 length bytes + 300 = 304.
    OstrelEncoder::LengthWrappedTag outer(&e, 2, OstrelCoder::NODE);
    std::vector<uint8_t> content(300, 0x5a);
    e.writeRawBytes(content);
    outer.close();
    auto bytes = e.toBytes();
    ASSERT_EQ(bytes.size(), 304u);
    EXPECT_EQ(hexOf(std::span(bytes).first(4)), "02 18 ac 02");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), content);
    // The refused second close must leave the buffer as it was, which the repeated size check
    // shows.
    EXPECT_EQ(logicMessage([&] { outer.close(); }), "can't close twice");
    EXPECT_EQ(e.toBytes().size(), 304u);

    // Nested wrappers close from the inside out. The inner element takes four bytes, 02 14 01 bb,
    // and with aa before it the outer length is 5. toBytes refuses to give a result until both are
    // closed.
    OstrelEncoder n;
    OstrelEncoder::LengthWrappedTag a(&n, 1, OstrelCoder::NODE);
    n.writeByte(0xaa);
    OstrelEncoder::LengthWrappedTag b(&n, 2, OstrelCoder::STRING);
    n.writeByte(0xbb);
    EXPECT_EQ(logicMessage([&] { n.toBytes(); }), "encoding erorr");
    b.close();
    EXPECT_EQ(logicMessage([&] { n.toBytes(); }), "encoding erorr");
    a.close();
    EXPECT_EQ(hexOf(n.toBytes()), "01 18 05 aa 02 14 01 bb");

    EXPECT_EQ(logicMessage([] { OstrelEncoder::LengthWrappedTag t(nullptr, 1, 24); }),
              "parent required");
}

TEST(OstrelDecoder, ReadsSubDecodersAndSkips) {
    auto bytes = hx("01 02 03");
    OstrelDecoder d(bytes);
    // The parent moves past the two bytes at once, before the sub-decoder reads them, so its own
    // next byte is 3.
    OstrelDecoder sub = d.getBytesAsDecoder(2);
    EXPECT_EQ(sub.readByte(), 1);
    EXPECT_EQ(sub.readByte(), 2);
    EXPECT_TRUE(sub.empty());
    EXPECT_EQ(d.readByte(), 3);
    EXPECT_TRUE(d.empty());

    OstrelDecoder s(bytes);
    s.skip(0);
    // Zero and negative counts do not move the position, and a count beyond the end stops at the
    // end instead of throwing.
    s.skip(-5);
    EXPECT_EQ(s.readByte(), 1);
    s.skip(10);
    EXPECT_TRUE(s.empty());

    // In order: 96 01 is 22 + 128 = 150, 7f is 127, ac 02 is 300, zigzag 03 is -2 and 00 is 0.
    // Then come four bytes of float and eight of double, both little-endian.
    auto values = hx("96 01 7f ac 02 03 00 00 00 80 3f 00 00 00 00 00 00 f0 3f");
    OstrelDecoder v(values);
    EXPECT_EQ(v.readTag(), 150);
    EXPECT_EQ(v.readType(), 127);
    EXPECT_EQ(v.readVarLong(), 300);
    EXPECT_EQ(v.readVarZInt(), -2);
    EXPECT_EQ(v.readVarZLong(), 0);
    EXPECT_EQ(v.readFloat(), 1.0f);
    EXPECT_EQ(v.readDouble(), 1.0);
    EXPECT_TRUE(v.empty());
}

TEST(OstrelDecoder, ShortAndMalformedInputRaiseDecodeException) {
    auto three = hx("01 02 03");
    // Ten bytes that all announce another one: a 64-bit varint has at most ten bytes, so this
    // fails although more input follows. The single 80 below fails for the opposite reason, its
    // next byte is absent.
    auto overlong = hx("80 80 80 80 80 80 80 80 80 80 01");
    auto cut = hx("80");
    struct Case {
        const std::vector<uint8_t>* bytes;
        void (*read)(OstrelDecoder&);
    } cases[] = {
        {&three, [](OstrelDecoder& d) { d.readBytes(4); }},
        {&three, [](OstrelDecoder& d) { d.readRawBytes(4); }},
        {&three, [](OstrelDecoder& d) { d.readBytes(-1); }},
        {&three, [](OstrelDecoder& d) { d.getBytesAsDecoder(4); }},
        {&three, [](OstrelDecoder& d) { d.getBytesAsDecoder(-1); }},
        {&three, [](OstrelDecoder& d) { d.readFloat(); }},
        {&three, [](OstrelDecoder& d) { d.readDouble(); }},
        {&overlong, [](OstrelDecoder& d) { d.readTag(); }},
        {&overlong, [](OstrelDecoder& d) { d.readVarZLong(); }},
        {&cut, [](OstrelDecoder& d) { d.readType(); }},
        {&cut, [](OstrelDecoder& d) { d.readVarInt(); }},
        {&cut, [](OstrelDecoder& d) { d.readVarZInt(); }},
        {&cut, [](OstrelDecoder& d) { d.readVarLong(); }},
    };
    // Each failure must arrive as a DecodeException with an empty message and a cause, and must
    // leave the position where it was, even when a varint read had already looked at several
    // bytes.
    for (const auto& c : cases) {
        OstrelDecoder d(*c.bytes);
        try {
            c.read(d);
            ADD_FAILURE() << "no failure over " << hexOf(*c.bytes);
        } catch (const DecodeException& e) {
            EXPECT_STREQ(e.what(), "");
            EXPECT_TRUE(e.getCause() != nullptr);
        }
        EXPECT_EQ(d.remaining(), static_cast<int32_t>(c.bytes->size()));  // nothing consumed
    }
    OstrelDecoder empty(std::span<const uint8_t>{});
    EXPECT_THROW(empty.readByte(), DecodeException);
}

TEST(OstrelCoder, WideningTable) {
    const int32_t codes[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 24};
    // Widening goes one way. Among 8 to 15, an even code reaches only the higher even codes, while
    // an odd one reaches every higher code: 8 converts to 10 but not to 9 or 11, and 9 converts to
    // both 10 and 11.
    auto widens = [](int32_t from, int32_t to) {
        switch (from) {
            case 8:
                return to == 10 || to == 12 || to == 14;
            case 9:
                return to == 10 || to == 11 || to == 12 || to == 13 || to == 14 || to == 15;
            case 10:
                return to == 12 || to == 14;
            case 11:
                return to == 12 || to == 13 || to == 14 || to == 15;
            case 12:
                return to == 14;
            case 13:
                return to == 14 || to == 15;
            default:
                return false;
        }
    };
    // All 256 ordered pairs are checked, so a conversion wrongly allowed fails as surely as one
    // wrongly refused.
    for (int32_t from : codes)
        for (int32_t to : codes)
            EXPECT_EQ(OstrelCoder::canConvert(from, to), from == to || widens(from, to))
                << from << "->" << to;

    norvane::utils::ByteArrayDataWriter w;
    OstrelCoder::writeTagType(w, 300, 24);
    EXPECT_EQ(hexOf(w.toBytes()), "ac 02 18");
    // The type sits in the low four bits and the tag above them: 3 * 16 + 15 = 63. A type of 16
    // would spill into the tag, so it is refused, as is a negative tag.
    EXPECT_EQ(OstrelCoder::disabled_tagTypeToLong(3, 15), 63);
    EXPECT_EQ(OstrelCoder::disabled_longToTag(63), 3);
    EXPECT_EQ(OstrelCoder::disabled_longToEnc(63), 15);
    EXPECT_EQ(logicMessage([] { OstrelCoder::disabled_tagTypeToLong(-1, 0); }), "invalid tag");
    EXPECT_EQ(logicMessage([] { OstrelCoder::disabled_tagTypeToLong(1, 16); }), "invalid tag");
}

TEST(OstrelTool, FrameSizes) {
    // The size is header plus announced length, whether or not the body has arrived: 05 18 03
    // gives 3 + 3 = 6. The length may take four bytes at most, so three continuation bytes still
    // ask for more input while a fourth is malformed. The type byte must be 0x18.
    struct Case {
        const char* bytes;
        int32_t available;  // -1: all of them
        int32_t size;
    } cases[] = {
        {"05 18 03", -1, 6},
        {"05", -1, OstrelTool::INSUFFICIENT},
        {"05 18", -1, OstrelTool::INSUFFICIENT},
        {"05 17 00", -1, OstrelTool::MALFORMED},
        {"80 01 18 00", -1, 4},
        {"05 18 80 80 80", -1, OstrelTool::INSUFFICIENT},
        {"05 18 80 80 80 80", -1, OstrelTool::MALFORMED},
        {"05 18 ff ff ff 7f", -1, 6 + ((1 << 28) - 1)},
        {"05 18 ac 02 01 02", -1, 304},
        {"05 18 03 01 02 03 09 18 00", -1, 6},  // the first frame only
        {"", -1, OstrelTool::INSUFFICIENT},
        {"05 18 03", 0, OstrelTool::INSUFFICIENT},
        {"05 18 03", -5, OstrelTool::INSUFFICIENT},
        {"05 18 03", 2, OstrelTool::INSUFFICIENT},
        {"05 18 03", 100, 6},  // available clamped to the buffer
        {"80 80 80", -1, OstrelTool::INSUFFICIENT},
        {"ff ff ff ff ff ff ff ff ff 01 18 00", -1, 12},
        {"ff ff ff ff ff ff ff ff ff ff 01 18 00", -1, OstrelTool::MALFORMED},  // no 64-bit type
    };
    for (const auto& c : cases) {
        auto b = hx(c.bytes);
        // Here -1 stands for the whole buffer, so a negative count passed through as it is needs
        // another value, such as the -5 row.
        int32_t n = c.available == -1 ? static_cast<int32_t>(b.size()) : c.available;
        EXPECT_EQ(OstrelTool::packetSize(b, n), c.size) << c.bytes << " n=" << n;
    }
}

TEST(OstrelTool, PacketTags) {
    // A tag cut short gives -1, but nine bytes that all announce another give -2. Nine bytes hold
    // 63 bits, so INT64_MAX is the largest tag that fits in them.
    struct Case {
        const char* bytes;
        int32_t available;
        int64_t tag;
    } cases[] = {
        {"80 01 18 00", -1, 128},
        {"80", -1, -1},
        {"ff ff ff ff ff ff ff ff ff", -1, -2},
        {"ff ff ff ff ff ff ff ff 7f", -1, INT64_MAX},
        {"05 18 00", -1, 5},
        {"", -1, -1},
        {"05", 0, -1},
        {"80 01", 1, -1},
    };
    for (const auto& c : cases) {
        auto b = hx(c.bytes);
        int32_t n = c.available == -1 ? static_cast<int32_t>(b.size()) : c.available;
        EXPECT_EQ(OstrelTool::packetTag(b, n), c.tag) << c.bytes;
        // The overload without a count must agree with a count equal to the buffer size.
        if (c.available == -1) {
            EXPECT_EQ(OstrelTool::packetTag(b), c.tag) << c.bytes;
        }
    }
}
