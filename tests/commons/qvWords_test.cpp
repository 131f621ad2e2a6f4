// The word helpers: byte order of loads and stores, partial loads that read only their bytes,
// and the per-byte masks (no carry or borrow may reach a neighbouring byte).
#include "commons/qvWords.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qorvel::commons;

TEST(Words, LoadsAndStoresInTextOrder) {
    const char text[] = "ABCDEFGH";
    const uint64_t w = loadWord(text);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ((w >> (8 * i)) & 0xFF, static_cast<uint64_t>('A' + i)) << i;
    char back[9] = {};
    storeWord(back, w);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(byteSwapped(0x0102030405060708ULL), 0x0807060504030201ULL);
}

// Each count's bytes sit at the very end of their own allocation, so that a read past them is
// an error under the address sanitizer; the other bytes of the word are zero.
TEST(Words, PartialLoadReadsOnlyItsBytes) {
    EXPECT_EQ(loadPartialWord(nullptr, 0), 0u);
    for (size_t count = 1; count < 8; ++count) {
        auto bytes = std::make_unique<char[]>(count);
        uint64_t expected = 0;
        for (size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<char>(0xF1 + i);
            expected |= uint64_t{0xF1 + i} << (8 * i);
        }
        EXPECT_EQ(loadPartialWord(bytes.get(), count), expected) << count;
    }
}

// Every pair of byte values, side by side at every place in the word.
TEST(Words, ZeroBytesMarkEachZeroByteAlone) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned at = 0; at < 7; ++at) {
                const uint64_t w = ~(uint64_t{0xFFFF} << (8 * at)) | (uint64_t{a} << (8 * at)) |
                                   (uint64_t{b} << (8 * (at + 1)));
                uint64_t expected = 0;
                for (unsigned i = 0; i < 8; ++i)
                    if (((w >> (8 * i)) & 0xFF) == 0)
                        expected |= uint64_t{0x80} << (8 * i);
                ASSERT_EQ(zeroBytesOfWord(w), expected) << a << " " << b << " at " << at;
            }
        }
    }
}

TEST(Words, MarkedBytes) {
    struct Case {
        uint64_t mask;
        unsigned first;
    };
    const Case cases[] = {
        {0x0000000000000080ULL, 0}, {0x8000000000000000ULL, 7}, {0x8080808080808080ULL, 0},
        {0x0000800000800000ULL, 2}, {0x8000000000008000ULL, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstMarkedByte(c.mask), c.first) << std::hex << c.mask;
    EXPECT_EQ(lowBytesHighBits(0), 0u);
    EXPECT_EQ(lowBytesHighBits(3), 0x808080u);
    EXPECT_EQ(lowBytesHighBits(7), 0x0080808080808080ULL);
    EXPECT_EQ(lowBytesHighBits(8), kWordHighBits);
}
