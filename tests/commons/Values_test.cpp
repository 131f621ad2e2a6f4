/*
 * Pins down how the text helpers read and write values: booleans, numbers, placeholder arguments,
 * typed commands, page and script text, log lines and captions. Most tests are tables of input and
 * expected result, run row by row with the input as the failure label where the text alone would
 * not tell the row. Readers that fill an output object start from a value the table does not
 * expect, so a failed read that still writes shows up. The tests share no data; FakeLink and
 * messageOf are the common tools, the first to choose the markup, the second to compare exception
 * texts.
 */
#include "commons/qorvelComn_Values.h"

#include "support/LocaleZone.h"

#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::ByRefFloat;
using qorvel::commons::ByRefInt;
using qorvel::commons::ByRefLong;
using qorvel::commons::ByRefString;
using qorvel::fw::EnPageMarkupType;
using qorvel::fw::vcomp::fwCaption;
using qorvel::fw::vcomp::fwCaptionLater;

namespace {

// A request context as the web framework gives it: only its markup type matters here.
struct FakeLink {
    // Dereferenced without a check, so a FakeLink needs a type. A missing context is tested with a
    // null FakeLink pointer instead.
    const EnPageMarkupType* type;
    const EnPageMarkupType& getPageMarkupType() const { return *type; }
};

// Runs f and gives back the text of what it throws. If nothing is thrown, the marker text comes
// back, so the caller's EXPECT_EQ fails with a readable difference. The exception type is not
// checked here.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

// One table for three readers that differ in strictness. Unknown words are false for the first
// reader and an error for the other two. Blanks around the word are accepted by the first two but
// refused by userStringToBoolean: " YES " gives 1, 1, -1.
TEST(BooleanWords, TheFourReaders) {
    struct Case {
        qc::OptString text;
        int safe;    // 1 true, 0 false
        int strict;  // 1, 0, -1 error
        int user;    // 1, 0, -1 error
    };
    const Case cases[] = {
        {"true", 1, 1, 1},    {"T", 1, 1, 1},   {" YES ", 1, 1, -1},       {"y", 1, 1, 1},
        {"False", 0, 0, 0},   {"f", 0, 0, 0},   {" n ", 0, 0, -1},         {"NO", 0, 0, 0},
        {"maybe", 0, -1, -1}, {"2", 0, -1, -1}, {std::nullopt, 0, -1, -1}, {"", 0, -1, -1},
        {"yess", 0, -1, -1},
    };
    for (const Case& c : cases) {
        // Quotes around present text keep the empty string ('') apart from a missing value
        // (absent) in failure output.
        const std::string label = c.text ? "'" + *c.text + "'" : "absent";
        EXPECT_EQ(qc::convertStringToBoolean_Safe(c.text), c.safe == 1) << label;
        if (c.strict < 0) {
            EXPECT_THROW(qc::convertStringToBoolean_Strict(c.text), qc::NumberFormatError) << label;
        } else {
            EXPECT_EQ(qc::convertStringToBoolean_Strict(c.text), c.strict == 1) << label;
        }
        if (c.user < 0) {
            EXPECT_THROW(qc::userStringToBoolean(c.text), std::invalid_argument) << label;
        } else {
            EXPECT_EQ(qc::userStringToBoolean(c.text), c.user == 1) << label;
        }
    }
}

// The strict reader quotes the trimmed text, so " 2 " is reported as '2', and a missing value as
// ''. The user reader quotes what it was given, blank included.
TEST(BooleanWords, Messages) {
    EXPECT_EQ(messageOf([] { qc::convertStringToBoolean_Strict(std::string(" 2 ")); }),
              "Invalid value '2'");
    EXPECT_EQ(messageOf([] { qc::convertStringToBoolean_Strict(std::nullopt); }),
              "Invalid value ''");
    EXPECT_EQ(messageOf([] { qc::userStringToBoolean(std::string(" y")); }),
              "String ' y' is not a valid boolean value - use true/yes or false/no");
    const qc::StringArray args = {"a", "x", "yes"};
    // The message counts arguments from 0: index 1 is "x", the second entry. An index equal to the
    // array size, here 3, is out of range just as -1 is.
    EXPECT_EQ(messageOf([&] { qc::getBooleanArgument(args, 1); }),
              "Argument 1 with value 'x' is not a valid boolean value - use true/yes or false/no");
    EXPECT_TRUE(qc::getBooleanArgument(args, 2));
    EXPECT_THROW(qc::getBooleanArgument(args, 3), std::out_of_range);
    EXPECT_THROW(qc::getBooleanArgument(args, -1), std::out_of_range);
}

// Both integer readers take an optional sign and ASCII digits, nothing else: no blanks, no
// exponent, no digits of other scripts. The limits are tested on both sides: 2147483648 is one
// past the int range, so the int reader refuses it while the long reader accepts it.
TEST(Numbers, IntegerReaders) {
    struct Case {
        qc::OptString text;
        bool isInt;
        int32_t intValue;
        bool isLong;
        int64_t longValue;
    };
    const Case cases[] = {
        {"+12", true, 12, true, 12},
        {"-2147483648", true, INT32_MIN, true, INT32_MIN},
        {"2147483647", true, INT32_MAX, true, INT32_MAX},
        {"2147483648", false, 0, true, 2147483648LL},
        {"-9223372036854775808", false, 0, true, INT64_MIN},
        {"9223372036854775808", false, 0, false, 0},
        {"007", true, 7, true, 7},
        {"12 ", false, 0, false, 0},
        {" 12", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"+", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"1e3", false, 0, false, 0},
        {"\xd9\xa3", false, 0, false, 0},  // ARABIC-INDIC DIGIT THREE
        {std::nullopt, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const std::string label = c.text ? "'" + *c.text + "'" : "absent";
        ByRefInt i;
        // 99 is not an expected value in the table, so it proves that a failed read leaves the
        // output as it was; a reader that stored 0 on failure would be caught.
        i.value = 99;
        EXPECT_EQ(qc::tryStrToInt(c.text, i), c.isInt) << label;
        EXPECT_EQ(i.value, c.isInt ? c.intValue : 99) << label;
        ByRefLong l;
        l.value = 99;
        EXPECT_EQ(qc::tryStrToLong(c.text, l), c.isLong) << label;
        EXPECT_EQ(l.value, c.isLong ? c.longValue : 99) << label;
    }
    // Bad text and a missing entry inside the array both give NumberFormatError; an index past the
    // end gives std::out_of_range, so callers can tell a wrong value from too few arguments.
    const qc::StringArray args = {"42", "x", std::nullopt};
    EXPECT_EQ(qc::getIntArgument(args, 0), 42);
    EXPECT_THROW(qc::getIntArgument(args, 1), qc::NumberFormatError);
    EXPECT_THROW(qc::getIntArgument(args, 2), qc::NumberFormatError);
    EXPECT_THROW(qc::getIntArgument(args, 3), std::out_of_range);
}

// The reader ignores blanks around the number, allows a closing f or D, and needs a p exponent for
// hexadecimal: "0x1.8p1" is 1.5 * 2 = 3, while "0x1.8" is refused. Too large a number becomes
// infinity and too small a one zero; neither counts as a failure.
TEST(Numbers, FloatReader) {
    struct Case {
        qc::OptString text;
        bool ok;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // "16777217" is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
    // The written exponent alone does not decide overflow: "0.0000000001e310" is 1e300, which fits
    // a double but not a float, and "100000e-330" is 1e-325, which rounds to zero.
    const Case cases[] = {
        {" 1.5f ", true, 1.5f},
        {"1,5", false, 0},
        {"-2.5e3", true, -2500.0f},
        {".5", true, 0.5f},
        {"5.", true, 5.0f},
        {"1E-2D", true, 0.01f},
        {"0x1.8p1", true, 3.0f},
        {"0X10P0", true, 16.0f},
        {"0x1.8", false, 0},
        {"Infinity", true, inf},
        {"-Infinity", true, -inf},
        {"inf", false, 0},
        {"1e50", true, inf},
        {"1e-50", true, 0.0f},
        {"0.1", true, 0.1f},
        {"e5", false, 0},
        {".", false, 0},
        {"1e", false, 0},
        {"", false, 0},
        {std::nullopt, false, 0},
        {"16777217", true, 16777216.0f},
        // Beyond the double range too: rounded to the nearest float all the same.
        {"1e309", true, inf},
        {"-1e309", true, -inf},
        {"0x1p1024", true, inf},
        {"1e39", true, inf},
        {"-1e-400", true, -0.0f},
        {"0x1p-1100", true, 0.0f},
        {"0.0000000001e310", true, inf},
        {"100000e-330", true, 0.0f},
    };
    for (const Case& c : cases) {
        const std::string label = c.text ? "'" + *c.text + "'" : "absent";
        ByRefFloat f;
        f.value = 7;
        EXPECT_EQ(qc::tryStrToFloat(c.text, f), c.ok) << label;
        // Compared exactly, not within a tolerance: the result has to be the nearest float itself.
        EXPECT_EQ(f.value, c.ok ? c.value : 7.0f) << label;
    }
    // NaN is unequal to itself, so it can't be a row of the table and needs std::isnan.
    ByRefFloat nan;
    EXPECT_TRUE(qc::tryStrToFloat(std::string("NaN"), nan));
    EXPECT_TRUE(std::isnan(nan.value));
}

// "_blank_" stands for empty text and "_Null_" for no value, in upper or lower case. A tilde stays
// a tilde unless the tilde form is used, which turns it into a space: "a~b~" becomes "a b ". For
// getStringArgument the third parameter turns that on.
TEST(Arguments, Placeholders) {
    EXPECT_EQ(qc::decodeBlank(std::string("_blank_")), std::optional<std::string>(""));
    EXPECT_EQ(qc::decodeBlank(std::string("_Null_")), std::nullopt);
    EXPECT_EQ(qc::decodeBlank(std::string("~")), std::optional<std::string>("~"));
    EXPECT_EQ(qc::decodeBlank(std::nullopt), std::nullopt);
    EXPECT_EQ(qc::decodeBlankAndTildeSpace(std::string("a~b~")),
              std::optional<std::string>("a b "));
    EXPECT_EQ(qc::decodeBlankAndTildeSpace(std::string("_BLANK_")), std::optional<std::string>(""));
    const qc::StringArray args = {"x~y", "_NULL_", std::nullopt};
    EXPECT_EQ(qc::getStringArgument(args, 0), std::optional<std::string>("x~y"));
    EXPECT_EQ(qc::getStringArgument(args, 0, true), std::optional<std::string>("x y"));
    EXPECT_EQ(qc::getStringArgument(args, 1, true), std::nullopt);
    EXPECT_EQ(qc::getStringArgument(args, 2), std::nullopt);
    EXPECT_THROW(qc::getStringArgument(args, 3), std::out_of_range);
}

// A command matches without regard to case and has to end at a word boundary. A letter or digit
// right after it prevents the match ("settle", "set9"), while ";" and the two-byte letter in the
// table do not and become the start of the parameters. Runs of blanks in the line count as one:
// "show  all users" matches "show all".
TEST(Commands, Recognition) {
    struct Case {
        const char* line;
        const char* command;
        bool is;
        const char* params;
    };
    // Sharp s upper-cases to "SS", so two of them match "SSSS". For "S" the match would end inside
    // one typed letter, so it is refused. The dotless i upper-cases to a plain I, which is why it
    // matches "quit".
    const Case cases[] = {
        {"SET  a   b", "set", true, "a b"},
        {"set", "set", true, ""},
        {"set;x", "set", true, ";x"},
        {"settle", "set", false, nullptr},
        {"  list   all  ", "list", true, "all"},
        {"listing", "list", false, nullptr},
        {"LIST", "list", true, ""},
        {"li", "list", false, nullptr},
        {"show  all users", "show all", true, "users"},
        {"set9", "set", false, nullptr},
        {"set\xc3\xa9", "set", true, "\xc3\xa9"},
        // Upper-casing that changes lengths: the rest is cut from the line as it was typed.
        {"\xc3\x9f\xc3\x9f yz", "SSSS", true, "yz"},
        {"stra\xc3\x9f"
         "e  Weg",
         "STRASSE", true, "Weg"},
        {"\xc3\x9f"
         "x",
         "S", false, nullptr},
        {"qu\xc4\xb1t now", "quit", true, "now"},
    };
    for (const Case& c : cases) {
        ByRefString params;
        // Stays in place when the line is not the command. A null params in the table means that
        // this text is expected back.
        params.value = "untouched";
        EXPECT_EQ(qc::isStringACommand(c.line, c.command, &params), c.is) << c.line;
        EXPECT_EQ(*params.value, c.params ? c.params : "untouched") << c.line;
    }
    // The output pointer may be null when the caller wants just the yes or no.
    EXPECT_TRUE(qc::isStringACommand("set x", "set", nullptr));

    // ASCII words match in any case under every locale, though Turkish and Azeri upper-case
    // "i" to a dotted capital.
    const Case anywhere[] = {
        {"quit", "QUIT", true, ""},        {"QUIT", "quit", true, ""},
        {"Exit now", "EXIT", true, "now"}, {"exit", "exit", true, ""},
        {"qu\xc4\xb1t", "QUIT", true, ""}, {"quite", "QUIT", false, nullptr},
        {"list", "LIST", true, ""},        {"listing", "list", false, nullptr},
    };
    for (const char* locale : {"tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8", "C"}) {
        // Built inside the loop so that its scope covers the rows of one locale and ends before
        // the next is set.
        norvane::testsupport::ProcessLocale process(locale);
        for (const Case& c : anywhere) {
            ByRefString params;
            params.value = "untouched";
            EXPECT_EQ(qc::isStringACommand(c.line, c.command, &params), c.is)
                << locale << " " << c.line;
            EXPECT_EQ(*params.value, c.params ? c.params : "untouched") << locale << " " << c.line;
            // isCommandWord wants the command alone, though blanks around it are fine: "Exit now"
            // is a command but not a lone word. The test of c.is has to come first, because params
            // is null in rows that don't match.
            EXPECT_EQ(qc::isCommandWord(std::string(" ") + c.line + " ", c.command),
                      c.is && !*c.params)
                << locale << " " << c.line;
        }
    }
    // Words are counted from 0 and split at runs of whitespace, tabs and line ends included. An
    // index past the last word gives empty text, not an exception.
    const std::string line = std::string("a  b\tc");
    EXPECT_EQ(qc::getCommandParam(line, 1), "b");
    EXPECT_EQ(qc::getCommandParam(line, 2), "c");
    EXPECT_EQ(qc::getCommandParam("a b", 2), "");
    EXPECT_EQ(qc::getCommandParam("", 0), "");
    EXPECT_EQ(qc::getCommandParam("\r\n x \f", 0), "x");
}

// Page text is checked in two columns that differ in the break tag alone: "<br>" for Html and "<br
// />" for Wap.
TEST(Html, PageText) {
    struct Case {
        qc::OptString text;
        const char* html;
        const char* xml;
    };
    // CR LF is one break, a lone CR or LF one too, so "a\r\r\nb" holds two. Blanks are replaced in
    // pairs: three become two &nbsp; and a plain one, four become four &nbsp;, and a single blank
    // stays. An ampersand is escaped even if it begins a reference, so "&#233;" shows as typed.
    // Quotes are left alone, unlike in attributes.
    const Case cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
        {"\r\n", "<br>", "<br />"},
        {"a\r\r\nb\n\nc\r", "a<br><br>b<br><br>c<br>", "a<br /><br />b<br /><br />c<br />"},
        {"   ", "&nbsp;&nbsp; ", "&nbsp;&nbsp; "},
        {"a b  c    d", "a b&nbsp;&nbsp;c&nbsp;&nbsp;&nbsp;&nbsp;d",
         "a b&nbsp;&nbsp;c&nbsp;&nbsp;&nbsp;&nbsp;d"},
        {" \n ", " <br> ", " <br /> "},
        {"\t", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"},
        {"\xc3\xa9", "&#233;", "&#233;"},
        {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 x", "&#1587;&#1604;&#1575;&#1605; x",
         "&#1587;&#1604;&#1575;&#1605; x"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "&#8364;&#128512;", "&#8364;&#128512;"},
        {"&#233;", "&amp;#233;", "&amp;#233;"},
        {"\x7f\"'/", "\x7f\"'/", "\x7f\"'/"},
        {"", "", ""},
        {std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qc::formatForHtml(nullptr, c.text), c.html);
        EXPECT_EQ(qc::formatForHtml(&EnPageMarkupType::Html, c.text), c.html);
        EXPECT_EQ(qc::formatForHtml(&EnPageMarkupType::Wap, c.text), c.xml);
        // Takes the form of formatForHtml that asks a context for its markup type; the calls above
        // pass the type directly.
        FakeLink wap{&EnPageMarkupType::Wap};
        EXPECT_EQ(qc::formatForHtml(&wap, c.text), c.xml);
        // A typed null pointer, to reach that same form; with no context the Html rules apply.
        const FakeLink* none = nullptr;
        EXPECT_EQ(qc::formatForHtml(none, c.text), c.html);
        // The appending forms add the same bytes after what the output holds.
        if (c.text) {
            const std::string before(100, 'p');
            std::string out = before;
            qc::appendHtml(out, &wap, *c.text);
            EXPECT_EQ(out, before + c.xml);
            out = before;
            qc::appendHtml(out, none, *c.text);
            EXPECT_EQ(out, before + c.html);
            out = before;
            qc::appendHtmlAttribute(out, *c.text);
            // The table has no column for attribute text, so the appending form is held against
            // the returning one, whose exact output AttributesAndReferences checks.
            EXPECT_EQ(out, before + qc::formatForHtmlAttribute(c.text));
        }
    }
    // The limit counts characters of the source text, before escaping, and the dots count towards
    // it: limit 5 leaves two letters and "...". Text of exactly the limit is not cut, though
    // escaping makes it longer. A limit of 0 means none.
    EXPECT_EQ(qc::toHtmlText(nullptr, 5, std::string("abcdefgh")), "ab...");
    EXPECT_EQ(qc::toHtmlText(nullptr, 0, std::string("abcdefgh")), "abcdefgh");
    EXPECT_EQ(qc::toHtmlText(nullptr, 8, std::string("a<cdefgh")), "a&lt;cdefgh");
    EXPECT_EQ(qc::toHtmlText(nullptr, 5, std::nullopt), "");
    FakeLink wap{&EnPageMarkupType::Wap};
    // With a limit below the three dots nothing of the text is left, and the result is still the
    // full "...", longer than the limit. At 4 one character fits, and the line break after it is
    // dropped.
    EXPECT_EQ(qc::toHtmlText(&wap, 2, std::string("a\nbcd")), "...");
    EXPECT_EQ(qc::toHtmlText(&wap, 4, std::string("a\nbcd")), "a...");
    EXPECT_EQ(qc::toHtmlText(&wap, 5, std::string("a\nbcd")), "a<br />bcd");
}

// Attribute text escapes quotes and the slash as well, and leaves tabs, line ends and blanks
// unchanged. convertOtherCharsToHtmlUnicode touches just what lies above DEL, so "<" passes
// through, while convertUnicodeToHtml also turns plain letters into references.
TEST(Html, AttributesAndReferences) {
    EXPECT_EQ(qc::formatForHtmlAttribute(std::string("a/\"b")), "a&#x2F;&quot;b");
    EXPECT_EQ(qc::formatForHtmlAttribute(std::string("<'&'>\t \n\xc3\xa9")),
              "&lt;&#x27;&amp;&#x27;&gt;\t \n&#233;");
    EXPECT_EQ(qc::formatForHtmlAttribute(std::nullopt), "");
    EXPECT_EQ(qc::convertOtherCharsToHtmlUnicode("a\x7f\xc2\x80<"), "a\x7f&#128;<");
    // One reference per code point, also above U+FFFF.
    EXPECT_EQ(qc::convertOtherCharsToHtmlUnicode("\xf0\x9f\x98\x80"), "&#128512;");
    // These four bytes are U+10FFFF, the highest code point; the "z" shows that reading goes on
    // right after them.
    EXPECT_EQ(qc::convertOtherCharsToHtmlUnicode("\xf4\x8f\xbf\xbfz"), "&#1114111;z");
    EXPECT_EQ(qc::formatForHtmlAttribute(std::string("\xf0\x90\x8d\x88")), "&#66376;");
    EXPECT_EQ(qc::convertUnicodeToHtml("\xf0\x9f\x98\x80"), "&#128512;");
    EXPECT_EQ(qc::convertUnicodeToHtml("Ab"), "&#65;&#98;");
    EXPECT_EQ(qc::convertUnicodeToHtml("\xc3\xa9"), "&#233;");
    EXPECT_EQ(qc::convertUnicodeToHtml(""), "");
}

// The decoder handles decimal references and rescans its own output: "&#38;#65;" first becomes
// "&#65;" and then "A". An unfinished "&#" is dropped, and a body that is not a number, or too
// large a one, becomes a space.
TEST(Html, DecodingReferences) {
    struct Case {
        qc::OptString text;
        qc::OptString decoded;
    };
    // Numbers that are no code point give U+FFFD: 1114112 is one past the top, and 55357 alone is
    // half a surrogate pair. Followed by 56832 it forms U+1F600. Negative numbers do not wrap
    // round: -65471 would be 65 in 16 bits, yet U+FFFD is expected.
    const Case cases[] = {
        {"x&#65;y", "xAy"},
        {"&#;", " "},
        {"a&#b", "ab"},
        {"&#65601;", "\xf0\x90\x81\x81"},
        {"&#128512;", "\xf0\x9f\x98\x80"},
        {"&#1114111;", "\xf4\x8f\xbf\xbf"},
        {"&#1114112;", "\xef\xbf\xbd"},
        {"&#55357;x", "\xef\xbf\xbdx"},
        {"&#38;#65;", "A"},
        {"&#38;&#35;66;", "B"},
        {"&&##", ""},
        {"&#x41;", " "},
        {"&#+66;&#-65471;", "B\xef\xbf\xbd"},
        {"&#99999999999;", " "},
        {"&#55357;&#56832;", "\xf0\x9f\x98\x80"},
        {"&#233;t&#233;", "\xc3\xa9t\xc3\xa9"},
        {"&#65;&#", "A"},
        {"a&#1;2;b",
         "a\x01"
         "2;b"},
        {"no refs & here", "no refs & here"},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = qc::convertEncodedValuesToRawUnicode(c.text);
        EXPECT_EQ(got, c.decoded) << (c.text ? *c.text : "absent");
    }
    // Whatever convertOtherCharsToHtmlUnicode writes reads back.
    const std::string mixed = "caf\xc3\xa9 \xd8\xb3 \xf0\x9f\x98\x80 &amp x";
    // Holds because the text has no "&#" of its own, which the decoder would take for a reference;
    // the "&amp" comes back unchanged.
    EXPECT_EQ(qc::convertEncodedValuesToRawUnicode(qc::convertOtherCharsToHtmlUnicode(mixed)),
              mixed);
}

TEST(ScriptText, EscapedSoTheValueIsKeptAndCannotBreakOut) {
    struct Case {
        std::string text;
        const char* literal;
    };
    // U+2028 and U+2029 count as line ends in older JavaScript string literals, hence the escapes.
    // U+2019 shares their first two bytes and must come through unchanged.
    const Case cases[] = {
        {"a\r\nb\r\n", "a\\r\\nb"},
        {"a\r\n\r\n", "a"},
        {"\r\n", ""},
        {"\r\nx", "\\r\\nx"},
        {"plain", "plain"},
        {"it's \"q\" \\", "it\\'s \\\"q\\\" \\\\"},
        {"a\rb\nc", "a\\rb\\nc"},
        {"</script><b>&", "\\u003C/script\\u003E\\u003Cb\\u003E\\u0026"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9z\xe2\x80\x99", "x\\u2028y\\u2029z\xe2\x80\x99"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qc::getStringForJavaScript(c.text), c.literal) << c.text;
}

// CR becomes "^", LF "~", other control characters and DEL "*", and a quote is doubled, so a value
// stays on one log line. Letters beyond ASCII are kept.
TEST(LogText, OneLine) {
    EXPECT_EQ(qc::convertControlCharsForTextFileLogging(std::string("a\r\n\"x\"\t")),
              "a^~\"\"x\"\"*");
    EXPECT_EQ(qc::convertControlCharsForTextFileLogging(std::string("\x01\x1f\x7f \xc3\xa9")),
              "*** \xc3\xa9");
    EXPECT_EQ(qc::convertControlCharsForTextFileLogging(std::nullopt), "");
}

// safeStringCaption and ssc give back a caption whose English text is present. If it is missing, a
// new caption with the same language ID and empty text comes back; for a null pointer the ID is 0.
TEST(Captions, SafeCaptions) {
    auto empty = qc::safeStringCaption(nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getVLangID(), 0);
    EXPECT_EQ(empty->getEnglishCaption(), std::optional<std::string>(""));

    auto noText = std::make_shared<fwCaption>(17, std::nullopt);
    auto fixed = qc::ssc(noText);
    EXPECT_NE(fixed.get(), noText.get());
    EXPECT_EQ(fixed->getVLangID(), 17);
    EXPECT_EQ(fixed->getEnglishCaption(), std::optional<std::string>(""));

    qorvel::fw::vcomp::fwCaptionPtr withText = std::make_shared<fwCaption>(std::string("Save"));
    // The same object, not a copy: a caption that already has text is passed through.
    EXPECT_EQ(qc::ssc(withText).get(), withText.get());
    EXPECT_EQ(withText->getVLangID(), 0);

    // A caption whose getters answer for themselves.
    struct Late : fwCaption {
        // The stored text is missing while the getter returns one. Getting the same pointer back
        // shows that ssc asks the virtual getter and not the stored field.
        Late() : fwCaption(3, std::nullopt) {}
        std::optional<std::string> getEnglishCaption() const override {
            return std::string("later");
        }
    };
    qorvel::fw::vcomp::fwCaptionPtr late = std::make_shared<Late>();
    EXPECT_EQ(qc::ssc(late).get(), late.get());

    fwCaptionLater later(std::string("Go"));
    EXPECT_EQ(later.getVLangID(), 0);
    EXPECT_EQ(later.getEnglishCaption(), std::optional<std::string>("Go"));
}

// fromInternalName returns the address of the constant itself, so pointers can be compared. The
// name is case-sensitive, and an unknown one gives null.
TEST(MarkupTypes, Constants) {
    EXPECT_EQ(EnPageMarkupType::Html.getInternalName(), "Html");
    EXPECT_FALSE(EnPageMarkupType::Html.getRequiresWellFormedXml());
    EXPECT_EQ(EnPageMarkupType::Wap.getInternalName(), "Wap");
    EXPECT_TRUE(EnPageMarkupType::Wap.getRequiresWellFormedXml());
    EXPECT_EQ(EnPageMarkupType::fromInternalName("Wap"), &EnPageMarkupType::Wap);
    EXPECT_EQ(EnPageMarkupType::fromInternalName("wap"), nullptr);
    EXPECT_FALSE(EnPageMarkupType::Html == EnPageMarkupType::Wap);
}
