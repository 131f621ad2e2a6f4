/*
 * Plays the browser for a pager: a test builds a fake request with the form fields a browser would
 * send, lets the pager read them, and checks the rows, the page number and the HTML bar. One pager
 * object serves many requests in turn, and what it shows follows from the request's parameters and
 * session. Within a request, clicked comes first where a click is tested, then begin, then hasNext
 * and index for the rows, then end, which writes the bar. The last tests turn to the text buffer
 * through which a page's rows are written.
 */
#include "support/FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/fwValidation.h"
#include "commons/fw/pager2/fwPager.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::pager2;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using Params = std::vector<std::pair<std::string, std::string>>;

const bool kSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    fwSettings::initByApp(false, std::nullopt);
    (void)fwSettings::getObj();
    // The settings are created without a file before the tests run, so no settings file on the
    // machine can change the results.
    return true;
}();

struct Req {
    explicit Req(Params params = {},
                 std::shared_ptr<norvane::testsupport::FakeSession> session = nullptr)
        : request(std::move(params)) {
        // The session has to be exchanged before the link is made from the request. Without one
        // given, the request keeps the session it was built with.
        if (session)
            request.session = std::move(session);
        link = std::make_unique<fwBrowserLink>(&request, &response, false, "P");
    }
    std::string out() const { return response.text(); }
    FakeRequest request;
    FakeResponse response;
    // Declared last and so destroyed first, since it is given pointers to request and response.
    std::unique_ptr<fwBrowserLink> link;
};

// Each of these names wraps the pager's full name, KQPG_P_pg, which comes from the "P" and "pg"
// given to its constructor. A pager built with other names would not find these fields in the
// request.
const std::string kLast = "KVHB_KQPG_P_pg_LastGeneratedPageNoHSH";
const std::string kSize = "KVLX_KQPG_P_pg_NoOfLinesPerPageLCBX";
const std::string kPrev = "KVSL_KQPG_P_pg_PrevBtn";
const std::string kNext = "KVSL_KQPG_P_pg_NextBtn";
const std::string kGo = "KCVP_KQPG_P_pg_GoVPB";
const std::string kNumbers = "KVLM_KQPG_P_pg_PageNumbersBtn";

struct Shown {
    // page counts from 0 and pages is a total, so 25 rows in tens give pages 0 to 2 and a total of
    // 3.
    int32_t page, pages;
    std::vector<int32_t> rows;
};

Shown show(fwPager_IndexBased& pager, fwBrowserLink& link, int32_t listSize) {
    auto inst = pager.begin(link, listSize);
    Shown s{inst->getCurrentPageNo(), inst->getTotalNoOfPages(), {}};
    // The loop calls index once after each hasNext that returned true; this pairing is what moves
    // it from row to row.
    while (inst->hasNext())
        s.rows.push_back(inst->index());
    // Asking again after the last row must still give false and not start over.
    EXPECT_FALSE(inst->hasNext());
    // Writes the bar, so callers may look at the page numbers and hidden fields in the output only
    // after this.
    inst->end();
    return s;
}

// Every run of digits that follows marker in out and ends at end, in order.
std::vector<int32_t> numbersBetween(const std::string& out, const std::string& marker,
                                    const std::string& end) {
    std::vector<int32_t> got;
    // The search goes on one character after the last hit, so a marker whose digits did not
    // qualify does not hide later ones.
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        size_t b = at + marker.size(), e = b;
        while (e < out.size() && out[e] >= '0' && out[e] <= '9')
            ++e;
        // For "<b> 12</b>" with the marker "<b> " and the end "</b>", b is at 1 and e just after
        // 2, giving 12. The check e > b keeps an empty text from stoi, which would throw.
        if (e > b && out.compare(e, end.size(), end) == 0)
            got.push_back(std::stoi(out.substr(b, e - b)));
    }
    return got;
}

// The page numbers of the bar as shown (from 1): links and the bold current one, ascending.
std::vector<int32_t> shownNumbers(const std::string& out) {
    std::vector<int32_t> got = numbersBetween(out, "class=\"zpv_a_style\">", "</a>");
    for (int32_t n : numbersBetween(out, "<b> ", "</b>"))
        got.push_back(n);
    // The links were collected first and the current page last. Sorting hides their order in the
    // bar, but a missing or doubled number still shows.
    std::sort(got.begin(), got.end());
    return got;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> r;
    // Both ends are included, and from greater than to gives an empty list.
    for (int32_t i = from; i <= to; ++i)
        r.push_back(i);
    return r;
}

TEST(fwPager, EmptyListBarIsGolden) {
    fwPager_IndexBased pager("P", "pg", {10, -1});
    Req r;
    Shown s = show(pager, *r.link, 0);
    EXPECT_EQ(s.pages, 0);
    EXPECT_EQ(s.page, 0);
    EXPECT_TRUE(s.rows.empty());
    // With no pages both words are grey and there are no numbers. The values in the select are
    // positions in the list of sizes, 0 for 10 and 1 for All, and not the sizes themselves.
    EXPECT_EQ(
        r.out(),
        "<table width=\"100%\" border=\"0\" cellPadding=\"0\" cellSpacing=\"0\"><tr><td "
        "align=\"right\"><font color=\"#BEBEBE\">&lt;&lt; "
        "Previous</font>&nbsp;|&nbsp;<font color=\"#BEBEBE\">Next &gt;&gt;</font>"
        "<input type=\"hidden\" name=\"" +
            kGo + "\" value=\"F\">\n<script language=\"javascript\">\n<!--\n   document.Form1." +
            kGo + ".value='';\n//-->\n</script>\n\n&nbsp;&nbsp;Show\n<select name=\"" + kSize +
            "\" onchange=\"javascript:document.Form1." + kGo +
            ".value='T';document.Form1.submit();\">  <option selected value=\"0\">10</option> "
            "<option value=\"1\">All</option> </select>\nrows per page.\n<input "
            "type=\"hidden\" name=\"" +
            kLast + "\" value=\"0\">\n</td></tr></table>\n");
}

TEST(fwPager, PagesRowsAndWindow) {
    fwPager_IndexBased pager("P", "pg", {10, 3, -1});
    // The sizes sit at positions 0, 1 and 2, and -1 stands for All. Asking for page 7 at position
    // 1 means 3 lines a page: 9 rows make 3 pages, 7 is cut to the last index 2, and rows 6 to 8
    // appear.
    struct {
        const char* what;
        Params params;
        int32_t listSize;
        int32_t page, pages;
        std::vector<int32_t> rows;
    } cases[] = {
        {"25 rows, page 2", {{kLast, "2"}}, 25, 2, 3, range(20, 24)},
        {"5 rows, one page", {}, 5, 0, 1, range(0, 4)},
        {"page 7 with size 3 of 9 rows", {{kLast, "7"}, {kSize, "1"}}, 9, 2, 3, range(6, 8)},
        {"All", {{kSize, "2"}}, 25000, 0, 1, range(0, 24999)},
        {"empty size text uses the first size", {{kSize, ""}}, 25, 0, 3, range(0, 9)},
        {"forged size position uses the first size", {{kSize, "99"}}, 25, 0, 3, range(0, 9)},
        {"last page not a number is 0", {{kLast, "x1"}}, 25, 0, 3, range(0, 9)},
        {"negative last page is 0", {{kLast, "-4"}}, 25, 0, 3, range(0, 9)},
        {"huge last page is the last page",
         {{kLast, "99999999999999999999999"}},
         25,
         2,
         3,
         range(20, 24)},
    };
    for (const auto& c : cases) {
        Req r(c.params);
        Shown s = show(pager, *r.link, c.listSize);
        EXPECT_EQ(s.page, c.page) << c.what;
        EXPECT_EQ(s.pages, c.pages) << c.what;
        EXPECT_EQ(s.rows, c.rows) << c.what;
        // The hidden field carries the page really shown, not the one received, so the next click
        // counts from a page that exists.
        EXPECT_NE(r.out().find("name=\"" + kLast + "\" value=\"" + std::to_string(c.page) + "\""),
                  std::string::npos)
            << c.what;
    }

    Req one;
    show(pager, *one.link, 5);
    // Page index 0 is shown as a bold 1, with no links beside it when it is the sole page.
    EXPECT_NE(one.out().find("&nbsp;|<b> 1</b>\n|&nbsp;<font"), std::string::npos) << one.out();

    // 1000 rows in tens make 100 pages. Index 50 is shown as 51 with ten numbers on both sides, 41
    // to 61; near an end the window shifts and still has 21 numbers, as in 1 to 21 or 80 to 100.
    struct {
        int32_t current;
        std::vector<int32_t> shown;
        bool before, after;
    } windows[] = {{50, range(41, 61), true, true},
                   {0, range(1, 21), false, true},
                   {99, range(80, 100), true, false}};
    for (const auto& w : windows) {
        Req r(Params{{kLast, std::to_string(w.current)}});
        show(pager, *r.link, 1000);
        const std::string o = r.out();
        EXPECT_EQ(shownNumbers(o), w.shown) << w.current;
        // The first '|' follows the Previous word, so dots directly after it mean that lower page
        // numbers were left out.
        const size_t bar = o.find("|");
        EXPECT_EQ(o.compare(bar, 5, "|...\n") == 0, w.before) << w.current;
        // Starting behind the first bar keeps the dots on the left from being counted as those on
        // the right.
        EXPECT_EQ(o.find("|...\n", bar + 1) != std::string::npos, w.after) << w.current;
    }
}

TEST(fwPager, ClicksMoveThePage) {
    fwPager_IndexBased pager("P", "pg", {10});
    // Next takes "t" as well as "T", whereas the field set by the size list needs a capital T once
    // the space around it is trimmed.
    struct {
        const char* what;
        Params params;
        bool clicked;
        int32_t page;
    } cases[] = {
        {"nothing", {{kLast, "1"}}, false, 1},
        {"next", {{kLast, "1"}, {kNext, "T"}}, true, 2},
        {"next on the last page is clamped back", {{kLast, "2"}, {kNext, "t"}}, true, 2},
        {"previous", {{kLast, "2"}, {kPrev, "T"}}, true, 1},
        {"previous on page 0 stays", {{kLast, "0"}, {kPrev, "T"}}, true, 0},
        {"previous with a forged value", {{kLast, "zz"}, {kPrev, "T"}}, true, 0},
        {"next at the 32-bit limit", {{kLast, "2147483647"}, {kNext, "T"}}, true, 2},
        {"size changed", {{kLast, "1"}, {kGo, " T\t"}}, true, 1},
        {"passback in lower case is no click", {{kLast, "1"}, {kGo, "t"}}, false, 1},
    };
    for (const auto& c : cases) {
        Req r(c.params);
        // clicked must run before show on the same link, since show then displays the page it
        // moved to. It returns true even if the page stays: from index 2 of 3 pages, next leads to
        // 3 and is cut back to 2. At 2147483647 the step must not wrap to a negative page.
        EXPECT_EQ(pager.clicked(*r.link), c.clicked) << c.what;
        EXPECT_EQ(show(pager, *r.link, 25).page, c.page) << c.what;
    }

    // A page-number link gives its page back through the session's public ids.
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    // The three requests share one session because the numbers in the links are public ids kept
    // there, not page numbers.
    Req page(Params{}, session);
    show(pager, *page.link, 25);
    const auto ids = numbersBetween(page.out(), kNumbers + ".value='", "'");
    // Without this stop, an empty list would make ids[0] below undefined behaviour.
    ASSERT_FALSE(ids.empty());
    // The first link on page 0 is page index 1.
    Req click(Params{{kNumbers, std::to_string(ids[0])}, {kLast, "0"}}, session);
    EXPECT_TRUE(pager.clicked(*click.link));
    EXPECT_EQ(show(pager, *click.link, 25).page, 1);
    Req forged(Params{{kNumbers, "123456789"}, {kLast, "2"}}, session);
    // An id the session does not know is no click, and the page stays at the 2 sent in the hidden
    // field.
    EXPECT_FALSE(pager.clicked(*forged.link));
    EXPECT_EQ(show(pager, *forged.link, 25).page, 2);

    Req reset(Params{{kSize, "0"}});
    pager.resetNoOfLinesPerPage(*reset.link);
    EXPECT_EQ(pager.getCurrentLinesPerPage(*reset.link), 10);
}

TEST(fwPager, RefusesBadSizesAndRegistersItsParts) {
    // A size of 0 and one below -1 are refused even if other sizes in the list are good, and the
    // constructor throws before a pager exists.
    EXPECT_THROW(fwPager_IndexBased("P", "pg", {10, 0}), std::invalid_argument);
    EXPECT_THROW(fwPager_IndexBased("P", "pg", {-2}), std::invalid_argument);
    EXPECT_THROW(fwPager_IndexBased("P", "pg", {10}, 0), std::invalid_argument);
    fwPager_IndexBased pager("P", "pg");
    EXPECT_EQ(pager.getFullName(), "KQPG_P_pg");
    EXPECT_TRUE(pager.isContainerComponent());
    fwLinkComponentGeneratedParamHolder holder;
    pager.onRegisterComponents(holder);
    std::vector<std::string> names;
    for (const auto& e : holder.entries())
        names.push_back(e.gComponentFullName.value_or("null"));
    // The order is compared as well as the names, so registering the parts in another order fails
    // here.
    EXPECT_EQ(names, (std::vector<std::string>{kNumbers, kSize, kGo, kPrev, kNext, kLast}));
    Req r;
    // Built without sizes, the pager falls back to 10 lines a page.
    EXPECT_EQ(pager.getCurrentLinesPerPage(*r.link), 10);
}

TEST(fwPager, ParsesNumbersAsOutsideInput) {
    // Text that is not an optional sign and digits gives 0, spaces included, but a number too long
    // for 64 bits goes to the nearest limit. That is why a huge page number above led to the last
    // page and not to the first.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct {
        std::string text;
        int64_t want;
    } cases[] = {{"", 0},
                 {"12", 12},
                 {"+3", 3},
                 {"-7", -7},
                 {"1e3", 0},
                 {" 4", 0},
                 {"4 ", 0},
                 {"0x10", 0},
                 {"--1", 0},
                 {"99999999999999999999", kMax},
                 {"-99999999999999999999", kMin}};
    for (const auto& c : cases)
        EXPECT_EQ(parsePagerNumber(c.text), c.want) << c.text;
}

}  // namespace

namespace {

// An output that keeps each write apart, to see when the rows go out.
struct Writes : qorvel::fw::fwOutput {
    // One element for each write, so the number of parts tells how often the buffer was sent.
    void write(std::string_view text) override { parts.emplace_back(text); }
    std::vector<std::string> parts;
};

TEST(fwRowText, RowsAreTheirPiecesInBatches) {
    Writes out;
    const std::string first = "<tr><td>-2147483648</td><td>-9223372036854775808|0</td></tr>\n";
    {
        fwRowText rows(out, 200);
        // The smallest 64-bit number is written as a subtraction because 9223372036854775808 has
        // no signed 64-bit literal.
        rows.row("<tr><td>", int32_t{-2147483648}, "</td><td>", int64_t{-9223372036854775807 - 1},
                 '|', int32_t{0}, "</td></tr>");
        Req r;
        // Set before the text is appended, because the "\n" inside it is then expected as "<br
        // />", while "<" becomes "&lt;" and a null text adds nothing.
        r.link->setPageMarkupTypeForSession(EnPageMarkupType::Wap);
        rows.append("<td>").appendHtml(*r.link, "a<b\nc").appendHtml(*r.link, std::nullopt);
        // append leaves the row open; endRow adds the line end that row adds by itself.
        rows.append(int64_t{9223372036854775807}).append('!').endRow();
        // Under the batch size: kept.
        EXPECT_TRUE(out.parts.empty());
        // The two rows come to 61 and 38 characters, 99 in all and below the batch size of 200, so
        // they are still in the buffer.
        EXPECT_EQ(rows.view(), first + "<td>a&lt;b<br />c9223372036854775807!\n");
        // A row far beyond the buffer grows it; the batch goes out whole.
        rows.row(std::string(5000, 'x'), int32_t{7});
        ASSERT_EQ(out.parts.size(), 1u);
        EXPECT_EQ(out.parts[0], first + "<td>a&lt;b<br />c9223372036854775807!\n" +
                                    std::string(5000, 'x') + "7\n");
        rows.row("tail");
        rows.flush();
        // A flush with nothing held writes nothing, so the count below is 2 and not 3.
        rows.flush();
        EXPECT_EQ(out.parts.size(), 2u);
        // Left unsent on purpose, so that the end of the block has something to write.
        rows.row("end");
    }
    // The rest goes out on destruction.
    EXPECT_EQ(out.parts, (std::vector<std::string>{out.parts[0], "tail\n", "end\n"}));
}

TEST(fwRowText, NumbersAreTheirDecimalText) {
    Writes out;
    fwRowText rows(out);
    // The values sit where the number of digits changes, such as 9 and 10 or 99 and 100, and at
    // the limits. The smallest 64-bit number is special, as its positive counterpart does not fit
    // the type.
    const int64_t numbers[] = {0,
                               9,
                               10,
                               99,
                               100,
                               101,
                               12345,
                               999999999,
                               1000000000,
                               -1,
                               -10,
                               999999999999999999,
                               1000000000000000000,
                               std::numeric_limits<int64_t>::max(),
                               std::numeric_limits<int64_t>::min()};
    for (int64_t n : numbers) {
        rows.row(n);
        EXPECT_EQ(rows.view(), std::to_string(n) + "\n");
        // Empties the buffer, or the next comparison would also see this number.
        rows.flush();
        // The 32-bit form is tried just for values that fit it, since the cast would change the
        // others.
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
            rows.append(static_cast<int32_t>(n));
            EXPECT_EQ(rows.view(), std::to_string(n));
            rows.flush();
        }
    }
}

TEST(fwRowText, PagerSendsItsRowsBeforeTheBar) {
    // Two lines a page and five rows: page 0 holds rows 0 and 1, and the other three must not
    // appear.
    fwPager_IndexBased pager("P", "pg", {2});
    Req r;
    auto inst = pager.begin(*r.link, 5);
    while (inst->hasNext())
        inst->rowText().row("<p>", inst->index(), "</p>");
    // Sent when the page is used up.
    EXPECT_EQ(r.out(), "<p>0</p>\n<p>1</p>\n");
    inst->end();
    // The bar's table has to follow the last row directly; rows still in the buffer at this point
    // would land behind it.
    EXPECT_EQ(r.out().rfind("<p>0</p>\n<p>1</p>\n<table width=\"100%\"", 0), 0u);
}

}  // namespace
