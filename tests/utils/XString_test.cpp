/*
 * Checks how XString splits text into words and quoted parts, with the quotes kept or stripped;
 * the list and array forms must agree on each row of the table. A second test feeds it a long text
 * with an unmatched quote.
 */
#include "utils/XString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::utils {
namespace {

using Words = std::vector<std::string>;

TEST(XStringTest, TableOfSplits) {
    struct Case {
        std::string text;
        Words quoted;
        Words unquoted;
    };
    // A quote without a partner only separates: ab"cd gives ab and cd. In it's 'fine' the first
    // apostrophe pairs with the second, so 's ' becomes the quoted part and fine a plain word
    // before a lone quote.
    const Case cases[] = {
        {"alpha \"beta gamma\" 'delta'",
         {"alpha", "\"beta gamma\"", "'delta'"},
         {"alpha", "beta gamma", "delta"}},
        {"word\"quoted part\"", {"word", "\"quoted part\""}, {"word", "quoted part"}},
        {"ab\"cd", {"ab", "cd"}, {"ab", "cd"}},
        {"\"it's here\" x", {"\"it's here\"", "x"}, {"it's here", "x"}},
        {"it's 'fine'", {"it", "'s '", "fine"}, {"it", "s ", "fine"}},
        {"don't stop", {"don", "t", "stop"}, {"don", "t", "stop"}},
        {"a \"\" b ''", {"a", "\"\"", "b", "''"}, {"a", "", "b", ""}},
        {"\"multi\nline\"", {"\"multi\nline\""}, {"multi\nline"}},
        {"a\tb\nc\x0b"
         "d\fe\rf g",
         {"a", "b", "c", "d", "e", "f", "g"},
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"", {}, {}},
        {" \t\n\x0b\f\r ", {}, {}},
        {"'unclosed", {"unclosed"}, {"unclosed"}},
        {"\xC3\xA4h \"\xE2\x82\xAC 1\"",
         {"\xC3\xA4h", "\"\xE2\x82\xAC 1\""},
         {"\xC3\xA4h", "\xE2\x82\xAC 1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XString::ExtractQuotedStringsList(c.text), c.quoted) << c.text;
        EXPECT_EQ(XString::ExtractQuotedStringsArray(c.text), c.quoted) << c.text;
        EXPECT_EQ(XString::ExtractUnQuotedStringsList(c.text), c.unquoted) << c.text;
        EXPECT_EQ(XString::ExtractUnQuotedStringsArray(c.text), c.unquoted) << c.text;
    }
}

TEST(XStringTest, LongInputWithLoneQuoteStaysLinear) {
    std::string text = "\"";
    // The quote at the front never closes, so it adds no word of its own to the 100000.
    for (int k = 0; k < 100000; ++k)
        text += "w ";
    const Words words = XString::ExtractQuotedStringsList(text);
    EXPECT_EQ(words.size(), 100000u);
}

}  // namespace
}  // namespace norvane::utils
