// UTF-8 decoding: the code point and length of a well-formed sequence, and the length of the
// maximal ill-formed subpart of a malformed one, at each edge of the well-formed ranges.
#include "commons/qvUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace qorvel::commons;

namespace {

TEST(Utf8Decode, ReadsOneSequenceAndMeasuresMalformedOnes) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        bool wellFormed;
        char32_t codePoint;  // 0 for a malformed sequence
        size_t length;       // of the sequence, or of the malformed subpart
    } cases[] = {
        {"A"sv, true, U'A', 1},
        {"\0"sv, true, 0, 1},  // NUL is well-formed
        {"\x7F"sv, true, 0x7F, 1},
        {"\xC2\x80"sv, true, 0x80, 2},
        {"\xDF\xBF"sv, true, 0x7FF, 2},
        {"\xE0\xA0\x80"sv, true, 0x800, 3},
        {"\xED\x9F\xBF"sv, true, 0xD7FF, 3},
        {"\xEE\x80\x80"sv, true, 0xE000, 3},
        {"\xEF\xBF\xBF"sv, true, 0xFFFF, 3},
        {"\xF0\x90\x80\x80"sv, true, 0x10000, 4},
        {"\xF4\x8F\xBF\xBF"sv, true, 0x10FFFF, 4},
        {"\xC3\xA9tail"sv, true, 0xE9, 2},  // only the sequence at pos is read
        // Malformed: lead bytes that never start a sequence.
        {"\x80"sv, false, 0, 1},
        {"\xBF\x80"sv, false, 0, 1},
        {"\xC0\x80"sv, false, 0, 1},  // overlong NUL
        {"\xC1\xBF"sv, false, 0, 1},
        {"\xF5\x80\x80\x80"sv, false, 0, 1},
        {"\xFF"sv, false, 0, 1},
        // Malformed at the second byte: overlongs, surrogates, past U+10FFFF.
        {"\xE0\x9F\xBF"sv, false, 0, 1},
        {"\xED\xA0\x80"sv, false, 0, 1},
        {"\xF0\x8F\xBF\xBF"sv, false, 0, 1},
        {"\xF4\x90\x80\x80"sv, false, 0, 1},
        {"\xC3\x41"sv, false, 0, 1},
        // Cut or broken later: the valid start is one subpart.
        {"\xC3"sv, false, 0, 1},
        {"\xE2\x82"sv, false, 0, 2},
        {"\xE2\x82\x41"sv, false, 0, 2},
        {"\xF0\x9F\x98"sv, false, 0, 3},
        {"\xF0\x9F\x98\xC3"sv, false, 0, 3},
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(c.bytes);
        char32_t cp = 0;
        const size_t len = utf8Decode(c.bytes, 0, cp);
        if (c.wellFormed) {
            EXPECT_EQ(len, c.length) << shown;
            EXPECT_EQ(cp, c.codePoint) << shown;
        } else {
            EXPECT_EQ(len, 0u) << shown;
            EXPECT_EQ(utf8MalformedLength(c.bytes, 0), c.length) << shown;
        }
    }
}

TEST(Utf8Decode, StopsAtTheEndOfTheView) {
    // The view ends inside the sequence although the bytes go on behind it.
    constexpr std::string_view whole = "x\xE2\x82\xAC";
    char32_t cp = 0;
    EXPECT_EQ(utf8Decode(whole.substr(0, 3), 1, cp), 0u);
    EXPECT_EQ(utf8MalformedLength(whole.substr(0, 3), 1), 2u);
    EXPECT_EQ(utf8Decode(whole, 1, cp), 3u);
    EXPECT_EQ(cp, 0x20ACu);
}

}  // namespace
