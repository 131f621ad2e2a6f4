/*
 * Exercises the exception types and the static byte helpers: varints, raw and length-prefixed
 * writes, UUID reading and wiping. Values go into small vectors at chosen offsets and are compared
 * with hand-made bytes or read back. A range that doesn't fit must end in std::out_of_range, a
 * wrong UUID size in std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <vector>

#include "crng/BadKey.h"
#include "crng/CrngData.h"
#include "crng/CryptoException.h"

namespace norvane::crng {
namespace {

TEST(CryptoException, HierarchyAndCause) {
    try {
        throw BadKey("bad key");
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.what(), "bad key");
    }
    CryptoException fromCause(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_NE(std::string(fromCause.what()).find("x"), std::string::npos);
    EXPECT_EQ(fromCause.causeMessage(), "x");
    CryptoException plain("m");
    EXPECT_EQ(plain.causeMessage(), "");
}

TEST(CrngData, Varints) {
    std::vector<uint8_t> b{0x80, 0x01};
    EXPECT_EQ(CrngData::rdVarIntAt(b, 0), 128);
    EXPECT_EQ(CrngData::varIntLength(b, 0), 2);
    std::vector<uint8_t> out(5, 0);
    EXPECT_EQ(CrngData::wrVarIntAt(out, 0, 128), 2);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x01);
    struct Len {
        int32_t value;
        int32_t length;
    };
    // Each byte carries seven bits: 127 fits one, 128 needs two, and 1 << 28 is the first value to
    // need five. -1 counts as 32 set bits, so it takes five as well.
    for (Len c : {Len{0, 1}, Len{127, 1}, Len{128, 2}, Len{1 << 28, 5}, Len{-1, 5}}) {
        EXPECT_EQ(CrngData::varIntLength(c.value), c.length) << c.value;
    }
    for (int32_t v : {0, 1, 127, 128, 300, 16383, 16384, 1 << 28, INT32_MAX, -1, INT32_MIN}) {
        // 0xEE has the continuation bit set, so a missing last byte would make the read run on.
        // From offset 1 there is room for exactly the longest form, five bytes.
        std::vector<uint8_t> buf(6, 0xEE);
        const int32_t n = CrngData::wrVarIntAt(buf, 1, v);
        EXPECT_EQ(n, CrngData::varIntLength(v));
        EXPECT_EQ(CrngData::rdVarIntAt(buf, 1), v);
        EXPECT_EQ(CrngData::varIntLength(buf, 1), n);
    }
    std::vector<uint8_t> unterminated{0x80, 0x80};
    EXPECT_THROW(CrngData::rdVarIntAt(unterminated, 0), std::out_of_range);
    std::vector<uint8_t> tiny(1);
    EXPECT_THROW(CrngData::wrVarIntAt(tiny, 0, 128), std::out_of_range);
    EXPECT_THROW(CrngData::wrVarIntAt(tiny, 2, 1), std::out_of_range);
}

TEST(CrngData, BytesAndBlobs) {
    std::vector<uint8_t> dst(6, 0), src{1, 2, 3};
    EXPECT_EQ(CrngData::putBlob(dst, 1, src), 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 3, 1, 2, 3, 0}));
    EXPECT_EQ(CrngData::putBytes(dst, 3, src), 3);
    EXPECT_THROW(CrngData::putBytes(dst, 4, src), std::out_of_range);
    std::vector<uint8_t> before = dst;
    // One length byte plus three data bytes from offset 3 would end at 7, past the 6 available.
    // The length byte must not be written before that is noticed.
    EXPECT_THROW(CrngData::putBlob(dst, 3, src), std::out_of_range);
    EXPECT_EQ(dst, before);
}

TEST(CrngData, UuidAndZeroize) {
    std::vector<uint8_t> id(16);
    for (int i = 0; i < 16; ++i)
        id[i] = static_cast<uint8_t>(i + 1);
    UUID u = CrngData::bytesToUUID(id);
    // The first byte is the most significant: bytes 1 to 8 form the high half, 9 to 16 the low
    // half.
    EXPECT_EQ(u.mostSigBits, 0x0102030405060708ULL);
    EXPECT_EQ(u.leastSigBits, 0x090a0b0c0d0e0f10ULL);
    EXPECT_EQ(u.toString(), "01020304-0506-0708-090a-0b0c0d0e0f10");
    EXPECT_THROW(CrngData::bytesToUUID(std::vector<uint8_t>(15)), std::invalid_argument);
    std::vector<uint8_t> secret{1, 2, 3};
    EXPECT_EQ(CrngData::zeroize(&secret), nullptr);
    EXPECT_EQ(secret, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(CrngData::zeroize(static_cast<std::vector<uint8_t>*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace norvane::crng
