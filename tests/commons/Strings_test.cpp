/*
 * Pins down the text helpers: cutting, padding, trimming, searching, replacing, string arrays,
 * phone numbers and UTF-8. Positions and lengths count code points, not bytes, so many cases mix
 * in two-byte and four-byte characters. Extreme integers appear wherever start plus count could
 * overflow 32 bits. Absent text is handled differently from helper to helper: it may become empty,
 * stay absent or be written as "null", and the expected values fix which. Tables hold one call per
 * row, and the last test covers the helpers that fold ASCII letters only.
 */
#include "commons/qorvelComn_Strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace qc = qorvel::commons::qorvelComn;
using qc::OptString;
using qc::StringArray;

namespace {

TEST(Strings, SafeCopy) {
    struct C {
        const char* text;
        int32_t start;
        int32_t count;
        const char* want;
    };
    // A negative start is moved to 0 and the count is then used in full: start -3 with count 2
    // gives "ab". The end is capped at the length, and with start 1 and count INT_MAX a plain
    // 32-bit sum would overflow. The last two rows need code point positions, as byte positions
    // would cut a character apart.
    const C cases[] = {
        {"abcdef", 2, 100, "cdef"},
        {"abcdef", 2, -4, ""},
        {"abcdef", -3, 2, "ab"},
        {"", 0, 5, ""},
        {"abcdef", -2, 3, "abc"},
        {"abcdef", 6, 1, ""},
        {"abcdef", 1, INT_MAX, "bcdef"},
        {"abcdef", INT_MAX, INT_MAX, ""},
        {"abcdef", INT_MIN, INT_MAX, "abcdef"},
        {"abcdef", 0, 0, ""},
        {"h\xC3\xA9llo", 1, 2, "\xC3\xA9l"},
        {"\xF0\x9F\x98\x80x", 1, 1, "x"},
    };
    for (const C& c : cases)
        EXPECT_EQ(qc::safeCopy(c.text, c.start, c.count), c.want) << c.text << " " << c.start;
    // Without a count the rest of the text is taken, and a start at or beyond the end gives empty
    // text.
    EXPECT_EQ(qc::safeCopy("abc", 1), "bc");
    EXPECT_EQ(qc::safeCopy("abc", -1), "abc");
    EXPECT_EQ(qc::safeCopy("abc", 3), "");
    EXPECT_EQ(qc::safeCopy("abc", 7), "");
}

TEST(Strings, SafeDeleteInsertReplace) {
    EXPECT_EQ(qc::safeDelete("abcdef", 1, 2), "adef");
    EXPECT_EQ(qc::safeDelete("abcdef", 4, 10), "abcd");
    EXPECT_EQ(qc::safeDelete("abcdef", 9, 1), "abcdef");
    // Deletion treats a negative start differently from safeCopy: the range keeps its place and
    // only its overlap with the text goes. Start -2 with count 4 covers -2 to 1, so "ab" is
    // removed; start -5 with count 2 ends before the text and removes nothing.
    EXPECT_EQ(qc::safeDelete("abcdef", -2, 4), "cdef");
    EXPECT_EQ(qc::safeDelete("abcdef", -5, 2), "abcdef");
    EXPECT_EQ(qc::safeDelete("abcdef", 2, -1), "abcdef");
    EXPECT_EQ(qc::safeDelete("abcdef", INT_MAX, INT_MAX), "abcdef");
    EXPECT_EQ(qc::safeDelete("abcdef", 1, INT_MAX), "a");
    // INT_MIN plus INT_MAX is -1, so this range ends before the first character and the text stays
    // whole.
    EXPECT_EQ(qc::safeDelete("abcdef", INT_MIN, INT_MAX), "abcdef");

    // The insert position is clamped to the text: below 0 it goes in front, past the end it goes
    // last.
    EXPECT_EQ(qc::safeInsert("abc", 0, "X"), "Xabc");
    EXPECT_EQ(qc::safeInsert("abc", -5, "X"), "Xabc");
    EXPECT_EQ(qc::safeInsert("abc", 3, "X"), "abcX");
    EXPECT_EQ(qc::safeInsert("abc", 8, "X"), "abcX");
    EXPECT_EQ(qc::safeInsert("abc", 1, "X"), "aXbc");
    EXPECT_EQ(qc::safeInsert("\xC3\xA9\xC3\xA9", 1, "X"), "\xC3\xA9X\xC3\xA9");

    // The range is removed and the new text takes its place: "cd" gives way to "XY". A count past
    // the end just reaches the end.
    EXPECT_EQ(qc::safeReplace("abcdef", 2, 2, "XY"), "abXYef");
    EXPECT_EQ(qc::safeReplace("abcdef", 4, 99, "Z"), "abcdZ");
}

TEST(Strings, SafeStringGuards) {
    EXPECT_EQ(qc::ss(std::nullopt), "");
    EXPECT_EQ(qc::ss(OptString("x")), "x");
    // The cast gives the null a character pointer type, so this exercises the pointer overload and
    // not the optional one.
    EXPECT_EQ(qc::ss(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(qc::ss("lit"), "lit");
    EXPECT_EQ(qc::safeString(std::string("s")), "s");
    EXPECT_EQ(qc::safeString(OptString("")), "");
}

TEST(Strings, PadTruncateLimit) {
    // The width is a minimum: longer text is returned uncut and a negative width adds nothing. The
    // two-byte letter counts as one, so width 2 needs a single space.
    EXPECT_EQ(qc::LeftPadWithSpaces("ab", 4), "  ab");
    EXPECT_EQ(qc::RightPadWithSpaces("ab", 4), "ab  ");
    EXPECT_EQ(qc::RightPadWithSpaces("abcde", 4), "abcde");
    EXPECT_EQ(qc::LeftPadWithSpaces("ab", -3), "ab");
    EXPECT_EQ(qc::LeftPadWithSpaces("\xC3\xA9", 2), " \xC3\xA9");

    // The three dots count towards the limit, leaving two characters of text at limit 5. Below
    // three the dots are still returned whole, so the result can be longer than the limit. Even
    // empty text becomes dots at -1, because its length 0 is above the limit.
    EXPECT_EQ(qc::TruncateTextTo(std::string("abcdefgh"), 5), "ab...");
    EXPECT_EQ(qc::TruncateTextTo(std::string("abc"), 3), "abc");
    EXPECT_EQ(qc::TruncateTextTo(std::string("abcd"), 2), "...");
    EXPECT_EQ(qc::TruncateTextTo(std::string(""), -1), "...");
    EXPECT_EQ(qc::TruncateTextTo(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(qc::truncateVisual(std::string("abcdefgh"), 5), "ab...");
    // Subtracting the length of the dots from INT_MIN would overflow a 32-bit integer, so the
    // limit needs care before that step.
    EXPECT_EQ(qc::truncateVisual(std::string("abcdefgh"), INT_MIN), "...");

    // A size of 0 means no limit here, not an empty result. The cut adds no dots, and absent text
    // stays absent.
    EXPECT_EQ(qc::limitSize(0, std::string("abc")), "abc");
    EXPECT_EQ(qc::limitSize(5, std::string("abc")), "abc");
    EXPECT_EQ(qc::limitSize(2, std::string("abc")), "ab");
    EXPECT_EQ(qc::limitSize(2, std::nullopt), std::nullopt);

    EXPECT_EQ(qc::intToStringZeroPad(7, 3), "007");
    EXPECT_EQ(qc::intToStringZeroPad(123, 2), "123");
    // Zeros go in front of the finished text, sign included: "-5" has two characters, so width 4
    // gives "00-5".
    EXPECT_EQ(qc::intToStringZeroPad(-5, 4), "00-5");
    EXPECT_EQ(qc::intToStringZeroPad(INT_MIN, 0), "-2147483648");
}

TEST(Strings, TrimAndBlanks) {
    // Trimming removes spaces and control characters below them at both ends. 7F is not among
    // them, so here it also shields the 01 before it.
    EXPECT_EQ(qc::trim(" \t\r\n a b \x01\x7F"), "a b \x01\x7F");
    EXPECT_EQ(qc::trim("\x01 x \x1F"), "x");
    EXPECT_EQ(qc::trimRight(std::string("ab \t ")), "ab");
    EXPECT_EQ(qc::trimRight(std::string("a")), "a");
    EXPECT_EQ(qc::trimRight(std::string(" \t")), "");
    // trimRight() takes spaces and tabs only; the newline stops it and stays.
    EXPECT_EQ(qc::trimRight(std::string("a\n ")), "a\n");
    EXPECT_EQ(qc::trimRight(std::nullopt), "");
    EXPECT_TRUE(qc::isBlankOrNull(std::nullopt));
    EXPECT_TRUE(qc::isBlankOrNull(std::string(" \t\n")));
    EXPECT_FALSE(qc::isBlankOrNull(std::string(" x ")));
    // Runs of spaces shrink to one, also at the start and end, where one space remains. Tabs are
    // left as they are.
    EXPECT_EQ(qc::removeDoubleSpaces("a    b  c"), "a b c");
    EXPECT_EQ(qc::removeDoubleSpaces("  a\t\t b "), " a\t\t b ");
}

TEST(Strings, Indentation) {
    // One level is three spaces unless another unit is passed. An absent unit is written as the
    // word "null" once per level.
    EXPECT_EQ(qc::ind(2), "      ");
    EXPECT_EQ(qc::indent(0), "");
    EXPECT_EQ(qc::indent(-1), "");
    EXPECT_EQ(qc::indent(3, std::string("ab")), "ababab");
    EXPECT_EQ(qc::indent(2, std::nullopt), "nullnull");
    // These overloads append to the buffer and keep what it holds: "x", then three spaces, then
    // two dashes.
    qc::TextBuffer b("x");
    qc::indent(b, 1);
    qc::indent(b, 2, std::string("-"));
    EXPECT_EQ(b.toString(), "x   --");
}

TEST(Strings, SearchPositions) {
    EXPECT_EQ(qc::indexOfIgnoreCase("Hello World", "WORLD"), 6);
    EXPECT_EQ(qc::indexOfIgnoreCase("abc", ""), 0);
    EXPECT_EQ(qc::indexOfIgnoreCase("abc", "d"), -1);
    EXPECT_EQ(qc::indexOfIgnoreCase("\xC3\xA9t\xC3\xA9 X", "x"), 4);  // code points, not bytes
    EXPECT_EQ(qc::indexOfIgnoreCase("caf\xC3\xA9", "\xC3\x89"), 3);   // é matches É
    qc::TextBuffer b("\xC3\xA9\xC3\xA9 ab");
    // Two accented letters and a space come before the match, so the position is 3, where a byte
    // count would say 5. Empty search text is found at 0.
    EXPECT_EQ(qc::pos(b, "ab"), 3);
    EXPECT_EQ(qc::pos(b, ""), 0);
    EXPECT_EQ(qc::pos(b, "zz"), -1);
}

TEST(Strings, ReplaceAllSimple) {
    struct C {
        const char* text;
        const char* search;
        const char* repl;
        bool ic;
        const char* want;
    };
    // One pass from left to right that does not look at its own output again: "aaa" with "a" to
    // "aa" ends at six letters, and "aab" with "ab" to "b" stops at "ab" although that matches
    // once more. Empty search text leaves the input unchanged.
    const C cases[] = {
        {"aaa", "a", "aa", false, "aaaaaa"},
        {"Hello hello", "HELLO", "x", true, "x x"},
        {"Hello hello", "HELLO", "x", false, "Hello hello"},
        {"abc", "", "x", false, "abc"},
        {"abc", "", "x", true, "abc"},
        {"aab", "ab", "b", false, "ab"},
        {"aaaa", "aa", "b", false, "bb"},
        {"\xC3\xA9X\xC3\xA9x", "x", "-", true, "\xC3\xA9-\xC3\xA9-"},
        {"CAF\xC3\x89 caf\xC3\xA9", "caf\xC3\xA9", "T", true, "T T"},
        {"abc", "abc", "", false, ""},
    };
    for (const C& c : cases)
        EXPECT_EQ(qc::replaceAllSimple(c.text, c.search, c.repl, c.ic), c.want) << c.text;
}

TEST(Strings, ReplaceSubstringWithIgnoreCase) {
    struct C {
        const char* text;
        const char* search;
        const char* repl;
        const char* want;
    };
    // Unlike replaceAllSimple, a replacement may form a new match with the text around it: "aab"
    // becomes "ab" and then "b". Likewise "caAbBb" loses "Ab", then the "aB" this brings together,
    // and ends as "cb". If the replacement contains the search text, repeating would not end, so a
    // single pass is made: "aa" gives "aaaa".
    const C cases[] = {
        {"aab", "AB", "b", "b"},
        {"aaab", "ab", "b", "b"},
        {"xAaBy", "ab", "", "xAy"},
        {"abc", "", "z", "abc"},
        {"hello", "L", "l", "hello"},  // replacement holds the search
                                       // text: ends
        {"aa", "a", "aa", "aaaa"},     // likewise
        {"ABab", "ab", "X", "XX"},
        {"caAbBb", "ab", "", "cb"},
        {"aAbBbB", "AB", "", "bB"},
    };
    for (const C& c : cases)
        EXPECT_EQ(qc::replaceSubstringWithIgnoreCase(c.text, c.search, c.repl), c.want) << c.text;
}

TEST(Strings, ReplaceIsLinear) {
    // One million matches: a rebuild per match would take minutes.
    const std::string big(2000000, 'a');
    EXPECT_EQ(qc::replaceAllSimple(big, "aa", "b", false), std::string(1000000, 'b'));
    EXPECT_EQ(qc::replaceAllSimple(big, "AA", "b", true), std::string(1000000, 'b'));
    // Worst case for repeated matching: each replacement creates the next match one letter to the
    // left, a million times in a row.
    EXPECT_EQ(qc::replaceSubstringWithIgnoreCase(std::string(1000000, 'a') + "b", "ab", "b"), "b");
    EXPECT_EQ(qc::removeDoubleSpaces(std::string(1000000, ' ')), " ");
}

TEST(Strings, Arrays) {
    EXPECT_EQ(qc::ArrayToString({}), "");
    // Items are joined with a dash; an absent one is written as "null" and an empty one as
    // nothing, hence the dash at the end.
    EXPECT_EQ(qc::ArrayToString({std::string("a"), std::nullopt, std::string("")}), "a-null-");
    // Grows the array by one absent slot, not by an empty string.
    const StringArray grown = qc::addSpaceToEndOfStringArray({std::string("a")});
    EXPECT_EQ(grown, (StringArray{std::string("a"), std::nullopt}));

    EXPECT_TRUE(qc::equalStringArrays({}, {}));
    EXPECT_FALSE(qc::equalStringArrays({std::string("a")}, {}));
    // Two absent items are equal, but absent and empty differ, and so does case.
    EXPECT_TRUE(qc::equalStringArrays({std::nullopt}, {std::nullopt}));
    EXPECT_FALSE(qc::equalStringArrays({std::nullopt}, {std::string("")}));
    EXPECT_FALSE(qc::equalStringArrays({std::string("a")}, {std::string("A")}));

    // The search is not symmetric: empty text finds an absent item, yet an absent search finds
    // nothing, not even an absent item in the variant that ignores case.
    EXPECT_TRUE(qc::isPresentInStringArray(std::string(""), {std::nullopt}));
    EXPECT_FALSE(qc::isPresentInStringArray(std::nullopt, {std::string("")}));
    EXPECT_FALSE(qc::isPresentInStringArray(std::string("A"), {std::string("a")}));
    EXPECT_TRUE(qc::isPresentInStringArrayIgnoreCase(std::string("HeLP"),
                                                     {std::string("x"), std::string("help")}));
    EXPECT_FALSE(
        qc::isPresentInStringArrayIgnoreCase(std::string("help"), {std::string("helper")}));
    EXPECT_FALSE(qc::isPresentInStringArrayIgnoreCase(std::nullopt, {std::nullopt}));
    EXPECT_TRUE(qc::isParamPresentInArgumentsIgnoreCase(std::string("\xC3\xA9T\xC3\xA9"),
                                                        {std::string("\xC3\x89t\xC3\x89")}));
}

TEST(Strings, CharacterClassesAndPhoneNumbers) {
    EXPECT_TRUE(qc::IsCharNumeric(U'0'));
    EXPECT_TRUE(qc::IsCharNumeric(U'9'));
    EXPECT_FALSE(qc::IsCharNumeric(U'a'));
    // Only the ASCII digits count as numeric, although Unicode classes these characters as digits
    // too.
    EXPECT_FALSE(qc::IsCharNumeric(U'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(qc::IsCharNumeric(U'\uFF11'));  // full-width one
    EXPECT_TRUE(qc::IsAlphanumeric(U'z'));
    EXPECT_FALSE(qc::IsAlphanumeric(U'\u00E9'));
    EXPECT_FALSE(qc::IsAlphanumeric(U'_'));

    // Empty text passes because no character breaks the rule, so callers that need a number must
    // test for emptiness themselves. A leading plus is refused, as is a space.
    EXPECT_TRUE(qc::IsStringValidAsMobileNumber(""));
    EXPECT_FALSE(qc::IsStringValidAsMobileNumber("+123"));
    EXPECT_TRUE(qc::IsStringValidAsMobileNumber("4471234567"));
    EXPECT_FALSE(qc::IsStringValidAsMobileNumber("12 3"));
    EXPECT_FALSE(qc::IsStringValidAsMobileNumber("\xD9\xA3"));
    EXPECT_TRUE(qc::IsStringAlphabetic(""));
    EXPECT_TRUE(qc::IsStringAlphabetic("abcXYZ"));
    EXPECT_FALSE(qc::IsStringAlphabetic("ab1"));
    EXPECT_FALSE(qc::IsStringAlphabetic("caf\xC3\xA9"));

    EXPECT_EQ(qc::removeLeadingZerosOrPlus(std::string("+004")), "4");
    EXPECT_EQ(qc::removeLeadingZerosOrPlus(std::string("000")), "");
    EXPECT_EQ(qc::removeLeadingZerosOrPlus(std::nullopt), "");
    // Spaces, brackets and dashes go first, then leading zeros and pluses. The 0 here stays
    // because the 4 now stands before it.
    EXPECT_EQ(qc::getCleanMobileNoIfPossible(std::string("+4 (0)2")), "402");
    // A plus that is left in the middle makes the whole number unusable, and the result is empty.
    EXPECT_EQ(qc::getCleanMobileNoIfPossible(std::string("12+34")), "");
    EXPECT_EQ(qc::getCleanMobileNoIfPossible(std::nullopt), "");
    EXPECT_EQ(qc::getCleanMobileNoIfPossible(std::string("00 44-(20) 7946")), "44207946");
    // The number is cleaned to "27" first and its length compared afterwards. Two digits against 2
    // gets the code "9" in front; against 3 it is too short and stays as it is. Even an empty
    // result receives the code when the length asked for is 0.
    EXPECT_EQ(qc::getCleanMobileNoIfPossible_AutoCCode(std::string("(0)2-7"), 2, std::string("9")),
              "927");
    EXPECT_EQ(qc::getCleanMobileNoIfPossible_AutoCCode(std::string("(0)2-7"), 3, std::string("9")),
              "27");
    EXPECT_EQ(qc::getCleanMobileNoIfPossible_AutoCCode(std::string("+"), 0, std::string("9")), "9");
    // An absent country code is not skipped: it is written out as "null".
    EXPECT_EQ(qc::getCleanMobileNoIfPossible_AutoCCode(std::string("27"), 2, std::nullopt),
              "null27");

    EXPECT_EQ(qc::dumpStringAsciiValuesDecimal(std::string("AB")), " 65 66");
    // One decimal number per code point, each after a space: the two bytes C3 A9 print as 233, not
    // as two values.
    EXPECT_EQ(qc::dumpStringAsciiValuesDecimal(std::string("\xC3\xA9")), " 233");
    EXPECT_EQ(qc::dumpStringAsciiValuesDecimal(std::nullopt), "");
}

TEST(Strings, Utf8) {
    // One character each of one, two, three and four bytes. In the malformed cases below, every
    // byte that belongs to no valid sequence counts as one.
    EXPECT_EQ(qc::codePointCount("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(qc::codePointCount("\xC3"), 1u);          // truncated
    EXPECT_EQ(qc::codePointCount("\xE2\x82"), 2u);      // cut: one per byte
    EXPECT_EQ(qc::codePointCount("\xED\xA0\x80"), 3u);  // encoded surrogate: three bad bytes
    std::string out;
    // A surrogate and a value past the last code point are both written as U+FFFD. 10FFFF is the
    // highest valid one and is encoded as itself.
    qc::appendUtf8(out, 0xD800);
    qc::appendUtf8(out, 0x110000);
    qc::appendUtf8(out, 0x10FFFF);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

// Only ASCII letters fold; other bytes (here the two bytes of "É" and "é") must match exactly.
TEST(Strings, AsciiCaseHelpers) {
    struct Case {
        const char* text;
        const char* other;
        bool equal;
        bool startsWith;
    };
    // The second text is the prefix, so a shorter first text such as "locatio" cannot match. The
    // row with "[" and "{" guards the folding: they differ by the same bit as "A" and "a", so
    // flipping that bit without checking for a letter would make them equal.
    const Case cases[] = {
        {"Location: /x", "location:", false, true},
        {"LOCATION:", "location:", true, true},
        {"locatio", "location:", false, false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false, false},
        {"\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3\xA9", true, true},
        {"a[b", "A{B", false, false},
        {"", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qc::equalsIgnoreCaseAscii(c.text, c.other), c.equal) << c.text;
        EXPECT_EQ(qc::startsWithIgnoreCaseAscii(c.text, c.other), c.startsWith) << c.text;
    }
    // "@" and "[" are the neighbours of "A" and "Z" in ASCII, so an off-by-one in the letter range
    // would change one of them.
    EXPECT_EQ(qc::lowerAscii("UTF-8 \xC3\x89Z@[`"), "utf-8 \xC3\x89z@[`");
}

}  // namespace
