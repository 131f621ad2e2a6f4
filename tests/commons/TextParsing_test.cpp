// Integer list, tokenizer with push-back and ignored characters, and the time-of-day parser.
#include "commons/IntList.h"
#include "commons/Lex3.h"
#include "commons/StrToTimeObj.h"

#include <gtest/gtest.h>

using namespace qorvel::commons;

namespace {

// ---- IntList ----

IntList listOf(std::initializer_list<int32_t> values) {
    IntList l;
    for (int32_t v : values)
        l.add(v);
    return l;
}

TEST(IntListTest, TextMaximumAndValueRemoval) {
    EXPECT_EQ(listOf({3, -1, 20}).CommaText(), "3, -1, 20");
    EXPECT_EQ(listOf({}).CommaText(), "");
    // The maximum of negative values is negative, so 0 is not a floor. An empty list also gives 0,
    // so that result alone does not tell an empty list from one whose maximum is 0.
    EXPECT_EQ(listOf({-5, -7}).GetMaxValue(), -5);
    EXPECT_EQ(listOf({}).GetMaxValue(), 0);
    IntList l = listOf({4, 2, 4});
    // Only the first match goes: 4, 2, 4 becomes 2, 4. The result tells whether a value was found.
    EXPECT_TRUE(l.deleteValue(4));
    EXPECT_EQ(l.CommaText(), "2, 4");
    EXPECT_FALSE(l.deleteValue(9));
    EXPECT_EQ(l.indexOf(4), 1);
    EXPECT_EQ(l.indexOf(7), -1);
}

TEST(IntListTest, IndexesSizesAndCopies) {
    IntList l = listOf({1, 2, 3});
    // The value comes first, then the index: 1, 2, 3 becomes 1, 9, 3, and deleting index 0 leaves
    // 9, 3.
    l.setAt(9, 1);
    l.Delete(0);
    EXPECT_EQ(l.CommaText(), "9, 3");
    // With two items the valid indexes are 0 and 1, so these are the nearest ones outside on
    // either side.
    for (int32_t bad : {-1, 2}) {
        EXPECT_THROW((void)l.item(bad), std::out_of_range);
        EXPECT_THROW(l.setAt(0, bad), std::out_of_range);
        EXPECT_THROW(l.Delete(bad), std::out_of_range);
    }
    EXPECT_THROW(l.setSize(-1), std::out_of_range);
    EXPECT_EQ(l.count(), 2);

    auto copy = l.MakeCopy();
    copy->add(5);
    EXPECT_EQ(l.count(), 2);
    EXPECT_EQ(copy->CommaText(), "9, 3, 5");

    l.setSize(4);  // two slots without a value
    EXPECT_EQ(l.count(), 4);
    // Index 3 lies within the grown list, but its slot has no value yet. One such slot is enough
    // to make the text and the maximum throw too.
    EXPECT_THROW((void)l.item(3), std::logic_error);
    EXPECT_THROW((void)l.CommaText(), std::logic_error);
    EXPECT_THROW((void)l.GetMaxValue(), std::logic_error);
    l.setAt(1, 2);
    l.setAt(8, 3);
    EXPECT_EQ(l.CommaText(), "9, 3, 1, 8");
    l.setSize(1);
    EXPECT_EQ(l.CommaText(), "9");
}

// ---- Lex3 ----

std::vector<std::string> drain(Lex3& lex, int max = 20) {
    // An empty token marks the end, so a pushed-back empty token would also stop the loop. The
    // limit keeps a tokenizer that never ends from hanging the test.
    std::vector<std::string> out;
    for (int i = 0; i < max; ++i) {
        std::string t = lex.getToken();
        if (t.empty())
            break;
        out.push_back(t);
    }
    return out;
}

TEST(Lex3Test, IgnoredCharactersSeparateButAreNeverReturned) {
    Lex3 lex(std::string("a , b"), std::string(","), std::string(" "));
    EXPECT_EQ(drain(lex), (std::vector<std::string>{"a", ",", "b"}));
    EXPECT_EQ(lex.getToken(), "");
    Lex3 trailing(std::string("a b "), std::string(""), " ");
    EXPECT_EQ(trailing.getToken(), "a");
    EXPECT_EQ(trailing.getToken(), "b");
    EXPECT_EQ(trailing.getToken(), "");  // the text ends in an ignored character
}

TEST(Lex3Test, PushedBackTokensComeFirstLastInFirstOut) {
    Lex3 lex(std::string("a , b"), std::string(","), " ");
    EXPECT_EQ(lex.getToken(), "a");
    lex.returnToken(std::string("x"));
    lex.returnToken(std::string("y"));
    lex.returnToken(std::nullopt);
    EXPECT_EQ(lex.getToken(), "");  // the absent one, pushed as ""
    EXPECT_EQ(lex.getToken(), "y");
    EXPECT_EQ(lex.getToken(), "x");
    EXPECT_EQ(lex.getToken(), ",");
    EXPECT_EQ(lex.getToken(), "b");
}

TEST(Lex3Test, InheritedTokenizerReadsTheTextOnly) {
    Lex3 lex(std::string("one two\tthree"));
    lex.returnToken(std::string("pushed"));
    EXPECT_EQ(lex.countTokens(), 3);
    EXPECT_EQ(lex.nextToken(), "one");
    EXPECT_TRUE(lex.hasMoreElements());
    EXPECT_EQ(lex.getToken(), "pushed");
    // Reading "one" left the position just before the space. With tab as the only delimiter that
    // space belongs to the next token.
    EXPECT_EQ(lex.nextToken("\t"), " two");
    EXPECT_EQ(lex.nextElement(), "three");
    EXPECT_FALSE(lex.hasMoreTokens());
    EXPECT_THROW(lex.nextToken(), NoSuchElementError);

    Lex3 delims(std::string("a+b"), "+", true);
    EXPECT_EQ(drain(delims), (std::vector<std::string>{"a", "+", "b"}));
    EXPECT_THROW(Lex3{std::nullopt}, std::invalid_argument);  // braces: not a declaration
    EXPECT_THROW(Lex3(std::nullopt, ",", true), std::invalid_argument);
}

// ---- StrToTimeObj ----

TEST(StrToTimeObjTest, AcceptedForms) {
    struct Case {
        const char* text;
        // Milliseconds since midnight: 12:30 is 12 * 3600000 + 30 * 60000 = 45000000.
        int64_t ms;
    } cases[] = {
        {"12:30", 45000000},
        {"7", 7 * 3600000LL},
        {"07:05:09", 7 * 3600000LL + 5 * 60000 + 9000},
        {" 7:30 ", 7 * 3600000LL + 30 * 60000},
        {"7:15 pm", 19 * 3600000LL + 15 * 60000},
        {"7:15PM", 19 * 3600000LL + 15 * 60000},
        {"am 7:15", 7 * 3600000LL + 15 * 60000},
        {"12 am", 0},
        {"12 pm", 12 * 3600000LL},
        {"0:0:0", 0},
        {"23:59:59", 86399000},
    };
    // The am/pm mark may stand before or after the time, in either case. Hour 12 is special: 12 am
    // is 0 and 12 pm stays at 12 hours.
    for (const auto& c : cases) {
        StrToTimeObj p;
        EXPECT_EQ(p.StrToTime(c.text), c.ms) << c.text;
    }
}

TEST(StrToTimeObjTest, RejectedFormsAndErrorPositions) {
    struct Case {
        const char* text;
        // Positions count from 1: the x in "7:30x" is at 5. A leading tab fails at 1, though
        // leading spaces are accepted.
        int32_t position;  // 0: not checked
    } cases[] = {
        {"", 1},      {"24:00", 0}, {"12:60", 0},  {"7:", 0},    {"0 am", 0},
        {"13 pm", 0}, {"7:30x", 5}, {"\t7:30", 1}, {"12345", 5}, {"7:30:61", 0},
    };
    for (const auto& c : cases) {
        StrToTimeObj p;
        try {
            p.StrToTime(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const qvParseException& e) {
            EXPECT_STREQ(e.what(), "Please enter a valid time in hh:mm, e.g., 12:30") << c.text;
            if (c.position) {
                EXPECT_EQ(e.getErrorOffset(), c.position) << c.text;
            }
        }
    }
    StrToTimeObj p;
    EXPECT_THROW(p.StrToTime("12345"), qvParseException);
    // The scan took four digits and failed at the fifth; the hour field keeps what was read even
    // though the call threw.
    EXPECT_EQ(p.ScanTime_Hour, 1234);
}

TEST(StrToTimeObjTest, ScannerPieces) {
    StrToTimeObj p;
    EXPECT_THROW(p.ScanBlanks("7"), std::out_of_range);  // Pos starts at 0
    p.Pos = 1;
    // From position 1 it skips two blanks and reads three digits, leading zero included, so Pos
    // ends at 1 + 2 + 3 = 6, on the x. The m selects the minute field.
    EXPECT_TRUE(p.ScanNumber("  042x", U'm'));
    EXPECT_EQ(p.ScanTime_Min, 42);
    EXPECT_EQ(p.ScanNumber_CharCount, 3);
    EXPECT_EQ(p.Pos, 6);
    EXPECT_FALSE(p.ScanNumber("  042x", U'm'));
    EXPECT_EQ(p.ScanNumber_CharCount, 0);
    EXPECT_FALSE(p.ScanString("  042x", ""));
    EXPECT_TRUE(p.ScanString("  042X", "x"));
    // Milliseconds must stay below 1000. The accepted call gives 3600000 + 120000 + 3000 + 4 =
    // 3723004.
    EXPECT_FALSE(p.DoEncodeTime(1, 2, 3, 1000));
    EXPECT_TRUE(p.DoEncodeTime(1, 2, 3, 4));
    EXPECT_EQ(p.DoEncodeTime_Time, 3723004);

    // The start counts from 1 and a count past the end is cut. Start 6, just behind the five
    // characters, still gives an empty text; 7 throws.
    EXPECT_EQ(p.Copy("hello", 2, 3), "ell");
    EXPECT_EQ(p.Copy("hello", 4, 10), "lo");
    EXPECT_EQ(p.Copy("hello", 6, 1), "");
    EXPECT_THROW(p.Copy("hello", 0, 1), std::out_of_range);
    EXPECT_THROW(p.Copy("hello", 7, 1), std::out_of_range);
    EXPECT_THROW(p.Copy("hello", 2, -1), std::out_of_range);
}

}  // namespace
