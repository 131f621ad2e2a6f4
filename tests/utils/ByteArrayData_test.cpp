/*
 * Pins the byte layouts shared by ByteArrayDataWriter and ByteArrayDataReader, for variable-length
 * and fixed-width numbers. The tables pair a value with its encoding, and the tests write the
 * value, compare the bytes and read it back, so a change made to both sides alike is still
 * noticed. Failed reads must leave the position where it was: a variable-length read then raises
 * DataFormatException, the others NoMoreDataException. The last tests cover sub-readers, insertion
 * and growth of the writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "support/HexBytes.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

using norvane::testsupport::hexOf;
using norvane::testsupport::hx;
using norvane::utils::ByteArrayDataReader;
using norvane::utils::ByteArrayDataWriter;
using norvane::utils::DataFormatException;
using norvane::utils::NoMoreDataException;

namespace {

// A value and its encoding as spaced hex, the format that hexOf produces and hx accepts.
struct Var32Case {
    int32_t value;
    const char* bytes;
};

// Seven bits go into a byte, lowest group first, and the high bit says that more follow. 300 is 2
// * 128 + 44, giving 2c with the mark set, ac, and then 02. Negative numbers are encoded as
// unsigned 32-bit values and so take five bytes.
const Var32Case kVarInt[] = {
    {0, "00"},
    {127, "7f"},
    {128, "80 01"},
    {300, "ac 02"},
    {16384, "80 80 01"},
    {-1, "ff ff ff ff 0f"},
    {INT32_MIN, "80 80 80 80 08"},
    {INT32_MAX, "ff ff ff ff 07"},
};

// Zigzag folds the sign into the lowest bit, so small negative numbers stay short: -1 becomes 1, 1
// becomes 2, -64 becomes 127 and still fits one byte, while 64 becomes 128 and needs two.
const Var32Case kVarZInt[] = {
    {0, "00"},
    {-1, "01"},
    {1, "02"},
    {-2, "03"},
    {-64, "7f"},
    {64, "80 01"},
    {INT32_MAX, "fe ff ff ff 0f"},
    {INT32_MIN, "ff ff ff ff 0f"},
};

struct Var64Case {
    int64_t value;
    const char* bytes;
};

// Negative values take ten bytes: nine groups cover 63 bits and the tenth carries bit 63 alone,
// hence the final 01. 1 << 35 has five zero groups before its single set bit.
const Var64Case kVarLong[] = {
    {0, "00"},
    {300, "ac 02"},
    {int64_t{1} << 35, "80 80 80 80 80 01"},
    {-1, "ff ff ff ff ff ff ff ff ff 01"},
    {INT64_MIN, "80 80 80 80 80 80 80 80 80 01"},
    {INT64_MAX, "ff ff ff ff ff ff ff ff 7f"},
};

// The 64-bit extremes fold to the two largest unsigned values, INT64_MAX to 2^64 - 2 and INT64_MIN
// to 2^64 - 1, so they differ just in the first byte.
const Var64Case kVarZLong[] = {
    {0, "00"},
    {-1, "01"},
    {1, "02"},
    {-64, "7f"},
    {64, "80 01"},
    {INT64_MAX, "fe ff ff ff ff ff ff ff ff 01"},
    {INT64_MIN, "ff ff ff ff ff ff ff ff ff 01"},
};

}  // namespace

TEST(ByteArrayDataVarint, Int32TableWritesAndReadsBack) {
    for (const auto& c : kVarInt) {
        ByteArrayDataWriter w;
        w.writeVarIntLE(c.value);
        EXPECT_EQ(hexOf(w.toBytes()), c.bytes) << c.value;
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        EXPECT_EQ(r.readVarIntLE(), c.value) << c.bytes;
        // Shows that the read consumed the whole encoding; a reader that stopped early could still
        // return the right value for some rows.
        EXPECT_TRUE(r.empty());
    }
}

TEST(ByteArrayDataVarint, ZigzagInt32Table) {
    for (const auto& c : kVarZInt) {
        ByteArrayDataWriter w;
        w.writeVarZIntLE(c.value);
        EXPECT_EQ(hexOf(w.toBytes()), c.bytes) << c.value;
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        EXPECT_EQ(r.readVarZIntLE(), c.value) << c.bytes;
    }
}

TEST(ByteArrayDataVarint, Int64TablesWriteAndReadBack) {
    for (const auto& c : kVarLong) {
        ByteArrayDataWriter w;
        w.writeVarLongLE(c.value);
        EXPECT_EQ(hexOf(w.toBytes()), c.bytes) << c.value;
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        EXPECT_EQ(r.readVarLongLE(), c.value) << c.bytes;
    }
    for (const auto& c : kVarZLong) {
        ByteArrayDataWriter w;
        w.writeVarZLongLE(c.value);
        EXPECT_EQ(hexOf(w.toBytes()), c.bytes) << c.value;
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        EXPECT_EQ(r.readVarZLongLE(), c.value) << c.bytes;
    }
}

TEST(ByteArrayDataVarint, LenientReads) {
    // Five groups hold 35 bits, three more than the result needs. The surplus is discarded and not
    // reported, and groups of zeros that a shorter encoding would omit are accepted too.
    struct Case {
        const char* bytes;
        int32_t value;
    } cases[] = {
        {"ff ff ff ff 7f", -1},  // bits above 31 dropped
        {"ff ff ff ff 0f", -1},
        {"80 00", 0},  // overlong form
        {"80 80 80 80 00", 0},
    };
    for (const auto& c : cases) {
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        EXPECT_EQ(r.readVarIntLE(), c.value) << c.bytes;
        EXPECT_TRUE(r.empty());
    }
    // Ten groups: bits of the tenth above bit 63 are dropped.
    auto ten = hx("ff ff ff ff ff ff ff ff ff 7f");
    ByteArrayDataReader r(ten);
    EXPECT_EQ(r.readVarLongLE(), -1);
}

TEST(ByteArrayDataVarint, MalformedOrTruncatedRaisesFormatErrorAndKeepsPosition) {
    // Six bytes ask for a continuation and the seventh ends the number. A 32-bit read gives up
    // after five groups; a 64-bit read places the final 1 at bit 6 * 7 = 42.
    auto six = hx("80 80 80 80 80 80 01");
    {
        ByteArrayDataReader r(six);
        EXPECT_THROW(r.readVarIntLE(), DataFormatException);
        // The failed read must not consume bytes, because the 64-bit read below starts again from
        // the first one.
        EXPECT_EQ(r.getPos(), 0);
        EXPECT_EQ(r.readVarLongLE(), int64_t{1} << 42);  // seven bytes are fine for 64 bits
        EXPECT_TRUE(r.empty());
    }
    // Covers the two ways to fail: the input ends while a byte still announces another, or the
    // maximum of five or ten groups passes without an end.
    struct Case {
        const char* bytes;
        bool is64;
    } cases[] = {
        {"", false},
        {"", true},
        {"80", false},
        {"ff ff", true},
        {"80 80 80 80 80", false},
        {"80 80 80 80 80 80 80 80 80 80 01", true},
    };
    for (const auto& c : cases) {
        auto bytes = hx(c.bytes);
        ByteArrayDataReader r(bytes);
        if (c.is64) {
            EXPECT_THROW(r.readVarLongLE(), DataFormatException) << c.bytes;
            // The second call meets the same bytes as the first, which works because the first
            // failure left the position at 0.
            EXPECT_THROW(r.readVarZLongLE(), DataFormatException) << c.bytes;
        } else {
            EXPECT_THROW(r.readVarIntLE(), DataFormatException) << c.bytes;
            EXPECT_THROW(r.readVarZIntLE(), DataFormatException) << c.bytes;
        }
        EXPECT_EQ(r.getPos(), 0) << c.bytes;
    }
}

TEST(ByteArrayDataVarint, FetchVarAndWriteVarData) {
    auto bytes = hx("ac 02 ff");
    ByteArrayDataReader r(bytes);
    uint8_t groups[5] = {};
    // fetchVar returns the number of groups and stores them with the continuation bit removed, so
    // ac arrives as 2c. They stay in stream order, lowest first.
    EXPECT_EQ(r.fetchVar(groups), 2);
    EXPECT_EQ(groups[0], 0x2c);
    EXPECT_EQ(groups[1], 0x02);
    EXPECT_EQ(r.getPos(), 2);
    // The remaining ff announces another byte that does not come, so the position stays at 2,
    // behind the last complete number.
    EXPECT_THROW(r.fetchVar(groups), DataFormatException);
    EXPECT_EQ(r.getPos(), 2);

    ByteArrayDataWriter w;
    uint8_t g[3] = {0x2c, 0x02, 0x55};
    // The count, not the array size, decides what is written: 0x55 is left out. The continuation
    // bit is set on the groups before the last.
    w.writeVarData(g, 2);
    EXPECT_EQ(hexOf(w.toBytes()), "ac 02");
    EXPECT_EQ(g[0], 0xac);  // the caller's array is marked
    uint8_t one[1] = {0x05};
    w.writeVarData(one, 1);
    // A count beyond the array is refused before a byte is written, as the unchanged output below
    // shows.
    EXPECT_THROW(w.writeVarData(one, 2), std::out_of_range);
    EXPECT_EQ(hexOf(w.toBytes()), "ac 02 05");
}

TEST(ByteArrayDataFixed, WriterLayouts) {
    struct Case {
        // Lambdas without captures convert to this plain function pointer, so a row can name its
        // own write call. The last float row is a NaN with a set low bit: the writer must keep the
        // exact bit pattern and not replace it with a standard NaN. writeByte keeps the low eight
        // bits of its int.
        void (*write)(ByteArrayDataWriter&);
        const char* bytes;
    } cases[] = {
        {[](ByteArrayDataWriter& w) { w.writeFloatLE(1.0f); }, "00 00 80 3f"},
        {[](ByteArrayDataWriter& w) { w.writeFloatBE(1.0f); }, "3f 80 00 00"},
        {[](ByteArrayDataWriter& w) { w.writeDoubleLE(1.0); }, "00 00 00 00 00 00 f0 3f"},
        {[](ByteArrayDataWriter& w) { w.writeLongBE(1); }, "00 00 00 00 00 00 00 01"},
        {[](ByteArrayDataWriter& w) { w.writeLongLE(1); }, "01 00 00 00 00 00 00 00"},
        {[](ByteArrayDataWriter& w) { w.writeIntBE(-2); }, "ff ff ff fe"},
        {[](ByteArrayDataWriter& w) { w.writeIntLE(0x01020304); }, "04 03 02 01"},
        {[](ByteArrayDataWriter& w) { w.writeByte(0x1ff); }, "ff"},
        {[](ByteArrayDataWriter& w) { w.writeFloatLE(std::bit_cast<float>(0x7fc00001u)); },
         "01 00 c0 7f"},
    };
    for (const auto& c : cases) {
        ByteArrayDataWriter w;
        c.write(w);
        EXPECT_EQ(hexOf(w.toBytes()), c.bytes);
    }
}

TEST(ByteArrayDataFixed, ReaderValues) {
    auto be = hx("ff ff ff fe 00 00 00 80");
    ByteArrayDataReader r(be);
    EXPECT_EQ(r.readIntBE(), -2);
    EXPECT_EQ(r.readIntBE(), 128);
    // 25 bytes in the order of the reads below: a float, a double, a byte, an int and a long. The
    // long alone is big-endian, to show that both orders can be mixed in one stream.
    auto le = hx("00 00 80 3f  00 00 00 00 00 00 f0 3f  80  01 00 00 00  00 00 00 00 00 00 00 01");
    ByteArrayDataReader q(le);
    EXPECT_EQ(q.readFloatLE(), 1.0f);
    EXPECT_EQ(q.readDoubleLE(), 1.0);
    // Bytes are read as signed, so 0x80 comes back as -128.
    EXPECT_EQ(q.readByte(), -128);
    EXPECT_EQ(q.readIntLE(), 1);
    EXPECT_EQ(q.readLongBE(), 1);
    EXPECT_TRUE(q.empty());
    auto le8 = hx("01 00 00 00 00 00 00 80");
    ByteArrayDataReader l(le8);
    EXPECT_EQ(l.readLongLE(), static_cast<int64_t>(0x8000000000000001ull));
}

TEST(ByteArrayDataReaderShortInput, RaisesNoMoreDataAndKeepsPosition) {
    auto three = hx("01 02 03");
    // Three bytes are too few for each of the reads up to the position check, the narrowest of
    // which needs four.
    ByteArrayDataReader r(three);
    EXPECT_THROW(r.readIntLE(), NoMoreDataException);
    EXPECT_THROW(r.readIntBE(), NoMoreDataException);
    EXPECT_THROW(r.readLongBE(), NoMoreDataException);
    EXPECT_THROW(r.readLongLE(), NoMoreDataException);
    EXPECT_THROW(r.readFloatLE(), NoMoreDataException);
    EXPECT_THROW(r.readDoubleLE(), NoMoreDataException);
    EXPECT_THROW(r.readBytes(4), NoMoreDataException);
    uint8_t four[4];
    EXPECT_THROW(r.readBytes(std::span<uint8_t>(four)), NoMoreDataException);
    EXPECT_THROW(r.getDataReader(4), NoMoreDataException);
    // Nothing was consumed by the failures, so the three bytes can still be read in full on the
    // next line.
    EXPECT_EQ(r.getPos(), 0);
    EXPECT_EQ(hexOf(r.readBytes(3)), "01 02 03");
    // Asking for zero bytes at the end succeeds; asking for one throws.
    EXPECT_TRUE(r.readBytes(0).empty());
    EXPECT_THROW(r.readByte(), NoMoreDataException);
}

TEST(ByteArrayDataReaderShortInput, NegativeCountsNeverMoveBackwards) {
    auto bytes = hx("01 02 03 04");
    ByteArrayDataReader r(bytes);
    r.readByte();
    // A negative count is less than what is left, so a plain upper-bound check would let it pass
    // and move the position back. It must be refused explicitly.
    EXPECT_THROW(r.readBytes(-1), NoMoreDataException);
    EXPECT_THROW(r.readBytes(INT32_MIN), NoMoreDataException);
    EXPECT_THROW(r.getDataReader(-1), NoMoreDataException);
    EXPECT_THROW(r.getDataReader(INT32_MIN), NoMoreDataException);
    EXPECT_THROW(r.readView(-2), NoMoreDataException);
    EXPECT_EQ(r.getPos(), 1);
    // skip reports how far it moved instead of throwing, and treats a negative distance as zero.
    EXPECT_EQ(r.skip(-3), 0);
    EXPECT_EQ(r.skip(INT64_MIN), 0);
    EXPECT_EQ(r.getPos(), 1);
    EXPECT_EQ(r.readByte(), 2);
}

TEST(ByteArrayDataReaderState, SubReadersSlicesAndSkip) {
    std::vector<uint8_t> bytes(30);
    // The value of a byte equals its index, so a value read also tells the position it came from.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ByteArrayDataReader r(bytes);
    r.skip(10);
    // A sub-reader keeps absolute positions in the same array: it starts at 10 and its size is the
    // end index 20, not its length of 10. The parent moves past the range at once, whether or not
    // the sub-reader is used.
    ByteArrayDataReader sub = r.getDataReader(10);
    EXPECT_EQ(sub.size(), 20);
    EXPECT_EQ(sub.getPos(), 10);
    EXPECT_EQ(r.getPos(), 20);
    EXPECT_EQ(sub.readByte(), 10);
    // After one byte the sub-reader stands at 11, so the skip stops at its end after 20 - 11 = 9.
    EXPECT_EQ(sub.skip(1000), 9);
    EXPECT_TRUE(sub.empty());
    EXPECT_THROW(sub.readByte(), NoMoreDataException);  // bounded by its own end

    ByteArrayDataReader rest = r.getDataReader(10);  // exactly what is left
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(rest.size(), 30);

    // The requested length is cut to the array: 25 + 100 becomes 30.
    ByteArrayDataReader slice(bytes, 25, 100);
    EXPECT_EQ(slice.getPos(), 25);
    EXPECT_EQ(slice.size(), 30);
    EXPECT_EQ(slice.skip(1000), 5);
    EXPECT_TRUE(slice.empty());

    ByteArrayDataReader beyond(bytes, 40, 5);  // offset past the end: nothing to read
    EXPECT_TRUE(beyond.empty());
    EXPECT_EQ(beyond.skip(3), 0);
    EXPECT_THROW(beyond.readByte(), NoMoreDataException);
    EXPECT_THROW(beyond.readVarIntLE(), DataFormatException);
    // An offset past the end is tolerated as an empty range, but a negative one throws.
    EXPECT_THROW(ByteArrayDataReader(bytes, -1, 3), std::out_of_range);

    // 5 + INT32_MAX does not fit in 32 bits; the end must be limited without relying on that sum,
    // or it would turn negative and the reader would look empty.
    ByteArrayDataReader big(bytes, 5, INT32_MAX);  // offset + length past INT32_MAX
    EXPECT_EQ(big.size(), 30);
}

TEST(ByteArrayDataWriterInsert, PrefixMiddleEndAndRefusals) {
    ByteArrayDataWriter w;
    auto abc = hx("0a 0b 0c");
    w.write(abc);
    w.insert(3, hx("0d"));  // at size: an append
    w.insert(0, hx("01 02"));
    // Positions refer to the content at the time of the call. After the prefix 01 02 the 0a sits
    // at 2, so inserting at 3 puts ee between 0a and 0b.
    w.insert(3, hx("ee"));
    EXPECT_EQ(hexOf(w.toBytes()), "01 02 0a ee 0b 0c 0d");
    EXPECT_THROW(w.insert(w.size() + 1, hx("ff")), std::invalid_argument);
    EXPECT_THROW(w.insert(-1, hx("ff")), std::invalid_argument);
    EXPECT_EQ(w.size(), 7);
    // The source is a view into the buffer being changed. Making room may move or overwrite those
    // bytes, so insert has to cope with a source that overlaps its target.
    w.insert(0, w.view());  // its own bytes
    EXPECT_EQ(hexOf(w.toBytes()), "01 02 0a ee 0b 0c 0d 01 02 0a ee 0b 0c 0d");
}

TEST(ByteArrayDataWriterGrowth, LargeAppendsKeepContent) {
    ByteArrayDataWriter w;
    std::vector<uint8_t> expect;
    for (int i = 0; i < 5000; ++i) {
        w.writeByte(i);
        expect.push_back(static_cast<uint8_t>(i));
        // Mixes single bytes with blocks of 100 so that growth is met by both kinds of append. The
        // multiples of 7 below 5000 number 715, so the total is 5000 + 71500 = 76500 bytes.
        if (i % 7 == 0) {
            w.writeBytes(std::vector<uint8_t>(100, 0x42));
            expect.insert(expect.end(), 100, 0x42);
        }
    }
    EXPECT_EQ(w.toBytes(), expect);
    auto first = w.toBytes();
    w.writeByte(1);  // writing goes on after toBytes
    EXPECT_EQ(w.size(), static_cast<int32_t>(first.size()) + 1);
}
