// Edge cases of the codec's fast paths: word-wise ASCII scanning in the UTF-8 check, branch-free
// varint writing, and header insertion into the room kept in front of a writer's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SampleNodes.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelEncoder.h"
#include "support/HexBytes.h"
#include "utils/BYTES.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

using norvane::testsupport::hexOf;
using norvane::testsupport::hx;
using norvane::utils::ByteArrayDataReader;
using norvane::utils::ByteArrayDataWriter;
using norvane::utils::BYTES;

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// ASCII filler whose length puts the byte after it on every side of the 8, 16 and 64 byte steps.
std::string filler(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('!' + i % 90);
    return s;
}

}  // namespace

TEST(Utf8FastPath, SequencesAtEveryOffset) {
    struct Case {
        const char* bytes;
        const char* decoded;  // what to_utf8 gives for them
        bool wellFormed;
    } cases[] = {
        {"\x7f", "\x7f", true},                          // the highest ASCII byte
        {"\xc3\xa9", "\xc3\xa9", true},                  // two bytes
        {"\xe2\x82\xac", "\xe2\x82\xac", true},          // three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},  // four bytes
        {"\x80", "\xef\xbf\xbd", false},                 // a lone continuation byte
        {"\xff", "\xef\xbf\xbd", false},
        {"\xc3", "\xef\xbf\xbd", false},  // cut short
        {"\xe2\x82", "\xef\xbf\xbd", false},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},  // a surrogate
    };
    for (const auto& c : cases) {
        for (size_t before :
             {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{17},
              size_t{31}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{130}}) {
            for (size_t after : {size_t{0}, size_t{1}, size_t{9}, size_t{70}}) {
                std::string head = filler(before), tail = filler(after);
                auto input = bytesOf(head + c.bytes + tail);
                SCOPED_TRACE(hexOf(bytesOf(c.bytes)) + " after " + std::to_string(before) +
                             " bytes, before " + std::to_string(after));
                EXPECT_EQ(BYTES::to_utf8(input), head + c.decoded + tail);
                EXPECT_EQ(BYTES::isUtf8(input), c.wellFormed);
                // Cut short at the very end of the input.
                if (after == 0 && std::string(c.bytes).size() > 1 && c.wellFormed) {
                    input.pop_back();
                    EXPECT_FALSE(BYTES::isUtf8(input));
                    EXPECT_EQ(BYTES::to_utf8(input), head + "\xef\xbf\xbd");
                }
            }
        }
    }
}

TEST(Utf8FastPath, PureAsciiOfEveryLength) {
    for (size_t n = 0; n <= 200; ++n) {
        std::string text = filler(n);
        EXPECT_EQ(BYTES::to_utf8(bytesOf(text)), text) << n;
        EXPECT_TRUE(BYTES::isUtf8(bytesOf(text))) << n;
    }
}

TEST(VarintFastPath, EveryWidthRoundTripsAtItsShortestLength) {
    std::vector<uint64_t> values;
    for (int bits = 0; bits <= 64; ++bits) {
        uint64_t top = bits == 64 ? ~0ull : (1ull << bits) - 1;  // all bits up to the width set
        values.push_back(top);
        if (bits > 0 && bits < 64)
            values.push_back(1ull << bits);
        values.push_back(top & 0xAAAAAAAAAAAAAAAAull);
        values.push_back(top & 0x5555555555555555ull);
    }
    ByteArrayDataWriter w;
    for (uint64_t v : values) {
        int32_t before = w.size();
        w.writeVarLongLE(static_cast<int64_t>(v));
        int bits = 0;
        for (uint64_t x = v; x != 0; x >>= 1)
            ++bits;
        int32_t expected = bits == 0 ? 1 : (bits + 6) / 7;
        EXPECT_EQ(w.size() - before, expected) << v;
    }
    auto bytes = w.toBytes();
    ByteArrayDataReader r(bytes);
    for (uint64_t v : values)
        EXPECT_EQ(static_cast<uint64_t>(r.readVarLongLE()), v);
    EXPECT_TRUE(r.empty());

    struct Case {
        int64_t value;
        const char* hex;
    } cases[] = {
        {128, "80 01"},
        {300, "ac 02"},
        {0x3FFF, "ff 7f"},
        {0x4000, "80 80 01"},
        {int64_t{1} << 56, "80 80 80 80 80 80 80 80 01"},
        {INT64_MAX, "ff ff ff ff ff ff ff ff 7f"},
        {INT64_MIN, "80 80 80 80 80 80 80 80 80 01"},
        {-1, "ff ff ff ff ff ff ff ff ff 01"},
    };
    for (const auto& c : cases) {
        ByteArrayDataWriter one;
        one.writeByte(0xee);
        one.writeVarLongLE(c.value);
        one.writeByte(0xdd);  // nothing past the varint is left over from the wide store
        EXPECT_EQ(hexOf(one.view()), std::string("ee ") + c.hex + " dd") << c.value;
    }
    ByteArrayDataWriter z;
    z.writeVarZIntLE(INT32_MIN);
    z.writeVarIntLE(-1);
    EXPECT_EQ(hexOf(z.view()), "ff ff ff ff 0f ff ff ff ff 0f");
}

TEST(WriterFrontRoom, InsertsAnywhereMatchAModel) {
    // Inserts near the front use the free room until it is gone, then move the bytes after them;
    // the content must always equal a plain vector given the same inserts.
    ByteArrayDataWriter w;
    std::vector<uint8_t> model;
    auto append = [&](size_t n, uint8_t b) {
        std::vector<uint8_t> chunk(n, b);
        w.write(chunk);
        model.insert(model.end(), chunk.begin(), chunk.end());
    };
    auto insert = [&](int32_t at, std::vector<uint8_t> bytes) {
        w.insert(at, bytes);
        model.insert(model.begin() + at, bytes.begin(), bytes.end());
        ASSERT_EQ(hexOf(w.view()), hexOf(model));
    };
    append(20, 0x11);
    insert(0, hx("01 02 03"));
    insert(2, hx("04 05 06 07 08 09 0a"));
    insert(0, hx("0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17"));  // more than is left in front
    insert(1, hx("21 22"));
    insert(static_cast<int32_t>(model.size()) - 1, hx("31"));
    append(300, 0x22);  // grows: the room in front comes back
    insert(0, std::vector<uint8_t>(20, 0x41));
    insert(5, hx("51 52 53 54"));
    insert(static_cast<int32_t>(model.size()), hx("61"));
    EXPECT_EQ(w.toBytes(), model);

    // Its own bytes, while they lie in the room in front.
    std::vector<uint8_t> head(w.view().begin(), w.view().begin() + 6);
    w.insert(0, w.view().first(6));
    model.insert(model.begin(), head.begin(), head.end());
    EXPECT_EQ(w.toBytes(), model);
    w.write(w.view());  // and appending them while growing
    model.insert(model.end(), model.begin(), model.end());
    EXPECT_EQ(w.toBytes(), model);
}

TEST(WriterFrontRoom, NestedElementsAtTheFront) {
    using namespace norvane::ostrel;
    // Three levels opened at offset 0, each with a long tag; inner headers land in the front room
    // until it is used up.
    OstrelEncoder e;
    OstrelEncoder::LengthWrappedTag a(&e, -1, OstrelCoder::NODE);
    OstrelEncoder::LengthWrappedTag b(&e, INT64_MAX, OstrelCoder::NODE);
    OstrelEncoder::LengthWrappedTag c(&e, 3, OstrelCoder::STRING);
    e.writeRawStringUtf8("hi");
    c.close();
    b.close();
    a.close();
    EXPECT_EQ(hexOf(e.toBytes()),
              "ff ff ff ff ff ff ff ff ff 01 18 10 "  // tag -1, 16 bytes
              "ff ff ff ff ff ff ff ff 7f 18 05 "     // tag INT64_MAX, 5 bytes
              "03 14 02 68 69");
}

TEST(WriterFrontRoom, NodeBytesHandedOverWhole) {
    using norvane::testsupport::InnerNode;
    // Small enough for the writer's first bytes, and large enough for its heap buffer.
    for (size_t length : {size_t{2}, size_t{40}, size_t{127}, size_t{128}, size_t{5000}}) {
        InnerNode n;
        std::string text = filler(length);
        n.text.set(text);
        n.number.set(-3);
        ByteArrayDataWriter expect;
        expect.writeByte(0x07);
        expect.writeByte(0x18);
        int32_t content = static_cast<int32_t>(2 + (length < 128 ? 1 : 2) + length + 3);
        expect.writeVarIntLE(content);
        expect.writeByte(0x01);
        expect.writeByte(0x14);
        expect.writeVarIntLE(static_cast<int32_t>(length));
        expect.write(bytesOf(text));
        expect.write(hx("02 0c 05"));
        auto bytes = n.toBytes();
        EXPECT_EQ(bytes, expect.toBytes()) << length;
        EXPECT_EQ(n.toBytes(), bytes) << length;  // a second encoding of the same node
        auto back = norvane::ostrel::Node::fromBytes_Node<InnerNode>(bytes);
        EXPECT_EQ(back->text.get(), text);
        EXPECT_EQ(back->number.get(), -3);
    }
}
