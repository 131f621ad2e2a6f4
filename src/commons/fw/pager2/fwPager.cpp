/*
 * Splits a list into pages and draws the navigation under it. A request first goes through
 * clicked, which turns Previous and Next into a new page number in the hidden field; begin then
 * makes an instance that works out the page from the clicked link or that field. The caller steps
 * through the rows with hasNext and closes with end, which prints the controls and stores the
 * shown page for the next request. Page numbers are counted from 0 inside and from 1 on the
 * screen.
 */
#include "commons/fw/pager2/fwPager.h"

#include "commons/fw/fwValidation.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace qorvel::fw::pager2 {

using vcomp::fwCaption;

namespace {

// One below the int32_t maximum, so that Next can add 1 and still fit.
constexpr int64_t kMaxPageIndex = std::numeric_limits<int32_t>::max() - 1;

std::string pagerName(const std::string& owner, const std::string& name) {
    return "KQPG_" + owner + "_" + name;
}

// The texts keep the order of the sizes, because getCurrentLinesPerPage uses the chosen option's
// position as an index into gSizesArray.
vcomp::OptionTexts sizeTexts(const std::vector<int32_t>& sizes) {
    vcomp::OptionTexts t;
    for (int32_t s : sizes)
        t.emplace_back(s == fwPager_IndexBased::kAllRows ? std::string("All") : std::to_string(s));
    return t;
}

const std::vector<int32_t>& checkedSizes(const std::vector<int32_t>& sizes) {
    for (int32_t s : sizes)
        if (s <= 0 && s != fwPager_IndexBased::kAllRows)
            throw std::invalid_argument("fwPager_IndexBased: page size " + std::to_string(s) +
                                        " is not allowed");
    return sizes;
}

}  // namespace

int64_t parsePagerNumber(std::string_view text) {
    if (text.empty())
        return 0;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars accepts a minus sign but no plus, so the plus is stepped over here.
    if (*b == '+')
        ++b;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    // The whole text must be a number: "12abc" gives 0. A number too large for int64_t still ends
    // at e, so it passes here and is cut to the nearest limit below, which callers then clamp to a
    // real page.
    if (p != e || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return 0;
    if (ec == std::errc::result_out_of_range)
        return *b == '-' ? std::numeric_limits<int64_t>::min()
                         : std::numeric_limits<int64_t>::max();
    return v;
}

fwPager_IndexBased::fwPager_IndexBased(const std::string& owner, const std::string& name)
    : fwPager_IndexBased(owner, name, {10, 25, 100, 500, 5000, 25000, kAllRows}, 21) {}

fwPager_IndexBased::fwPager_IndexBased(const std::string& owner, const std::string& name,
                                       std::vector<int32_t> sizes, int32_t maxPagesShown)
    : PageNumbersBtn(pagerName(owner, name), "PageNumbersBtn", std::make_shared<fwCaption>(0, "x"),
                     false),
      NoOfLinesPerPageLCBX(pagerName(owner, name), "NoOfLinesPerPageLCBX",
                           sizeTexts(checkedSizes(sizes)), 0, false),
      PrevBtn(pagerName(owner, name), "PrevBtn", std::make_shared<fwCaption>(0, "<< Previous"),
              false),
      NextBtn(pagerName(owner, name), "NextBtn", std::make_shared<fwCaption>(0, "Next >>"), false),
      LastGeneratedPageNoHSH(pagerName(owner, name), "LastGeneratedPageNoHSH", std::nullopt),
      GoVPB(pagerName(owner, name), "GoVPB"),
      gSizesArray(std::move(sizes)),
      gMaxNoOfPagesDisplayedInPageList(maxPagesShown) {
    if (maxPagesShown < 1)
        throw std::invalid_argument("fwPager_IndexBased: at least one page number is shown");
    setFullName("KQPG_", owner, name);
    // Choosing another size puts T into the GoVPB field and submits the form; clicked looks for
    // that T.
    NoOfLinesPerPageLCBX.setOnChangeCode(GoVPB.getJavascriptName() +
                                         "='T';document.Form1.submit()");
}

void fwPager_IndexBased::onRegisterComponents(fwLinkComponentGeneratedParamHolder& holder) const {
    holder.registerComponentGenerateForParam(PageNumbersBtn.getFullName(), false);
    holder.registerComponentGenerateForParam(NoOfLinesPerPageLCBX.getFullName(), false);
    holder.registerComponentGenerateForParam(GoVPB.getFullName(), false);
    holder.registerComponentGenerateForParam(PrevBtn.getFullName(), false);
    holder.registerComponentGenerateForParam(NextBtn.getFullName(), false);
    holder.registerComponentGenerateForParam(LastGeneratedPageNoHSH.getFullName(), false);
}

std::unique_ptr<fwPagerInstance_IndexBased> fwPager_IndexBased::begin(fwBrowserLink& link,
                                                                      int32_t listSize) {
    return std::make_unique<fwPagerInstance_IndexBased>(*this, link, listSize);
}

int32_t fwPager_IndexBased::getCurrentLinesPerPage(fwBrowserLink& link) {
    // The position is checked here: a forged one beyond the list is the first size.
    const int32_t i = NoOfLinesPerPageLCBX.itemIndex(link);
    // An unusable position falls back to the first size, and an empty list to all rows. The
    // instance divides by the result, which is why checkedSizes refuses sizes of 0 or less other
    // than kAllRows.
    int32_t size = gSizesArray.empty() ? kAllRows : gSizesArray.front();
    if (i >= 0 && static_cast<size_t>(i) < gSizesArray.size())
        size = gSizesArray[static_cast<size_t>(i)];
    return size == kAllRows ? kAllRowsPerPage : size;
}

int64_t fwPager_IndexBased::lastPageField(fwBrowserLink& link) {
    return std::clamp<int64_t>(parsePagerNumber(LastGeneratedPageNoHSH.text(link)), 0,
                               kMaxPageIndex);
}

int32_t fwPager_IndexBased::getToBeDisplayedPageNumber(fwBrowserLink& link, int32_t pageCount) {
    // A clicked page link wins over the page stored in the hidden field. The number is clamped as
    // int64_t before it is narrowed, so a huge one gives the last page, and a pageCount of 0 gives
    // page 0.
    const std::string clickedPage = PageNumbersBtn.clickedItemID(link);
    const int64_t wanted = !clickedPage.empty()
                               ? parsePagerNumber(clickedPage)
                               : parsePagerNumber(LastGeneratedPageNoHSH.text(link));
    return static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, std::max(pageCount - 1, 0)));
}

// Tells whether this request came from one of the pager's controls. Previous and Next also rewrite
// the hidden field relative to its present value, so call this before begin, which reads the
// field, and only once per request.
bool fwPager_IndexBased::clicked(fwBrowserLink& link) {
    if (!PageNumbersBtn.clickedItemID(link).empty())
        return true;
    std::string go = GoVPB.text(link);
    size_t b = 0, e = go.size();
    while (b < e && static_cast<unsigned char>(go[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(go[e - 1]) <= 32)
        --e;
    if (go.compare(b, e - b, "T") == 0)
        return true;
    if (PrevBtn.clicked(link)) {
        LastGeneratedPageNoHSH.setText(
            link, std::to_string(std::max<int64_t>(lastPageField(link) - 1, 0)));
        return true;
    }
    if (NextBtn.clicked(link)) {
        // Clamped below INT32_MAX, so one more still fits; the next begin clamps to the last page.
        LastGeneratedPageNoHSH.setText(link, std::to_string(lastPageField(link) + 1));
        return true;
    }
    return false;
}

void fwPager_IndexBased::resetNoOfLinesPerPage(fwBrowserLink& link) {
    NoOfLinesPerPageLCBX.setItemIndex(link, 0);
}

// ---- instance

fwPagerInstance_IndexBased::fwPagerInstance_IndexBased(fwPager_IndexBased& parent,
                                                       fwBrowserLink& link, int32_t listSize)
    : gParent(parent), gLink(link), gListSize(std::max(listSize, 0)) {
    gLinesPerPage = parent.getCurrentLinesPerPage(link);
    // Rounds up: 95 rows at 25 per page give (95 + 24) / 25 = 4 pages. On page 3 the first row is
    // 75 and gIndexAfterPage is min(100, 95) = 95. The sum is done in int64_t because it may pass
    // the int32_t range.
    gTotalNoOfPages =
        static_cast<int32_t>((static_cast<int64_t>(gListSize) + gLinesPerPage - 1) / gLinesPerPage);
    gCurrPageNo_zx = parent.getToBeDisplayedPageNumber(link, gTotalNoOfPages);
    gIndexOfFirstEntryOfPage = static_cast<int64_t>(gCurrPageNo_zx) * gLinesPerPage;
    // This matters for an empty list alone, as the page number is already clamped: the index goes
    // to -1 and back to 0, gIndexAfterPage is 0, and the first hasNext returns false.
    if (gIndexOfFirstEntryOfPage >= gListSize)
        gIndexOfFirstEntryOfPage = gListSize - 1;
    if (gIndexOfFirstEntryOfPage < 0)
        gIndexOfFirstEntryOfPage = 0;
    gCurrentIndex_zx = gIndexOfFirstEntryOfPage - 1;
    gIndexAfterPage = std::min<int64_t>(gIndexOfFirstEntryOfPage + gLinesPerPage, gListSize);
}

// Moves to the next row before testing it, which is why the index starts one before the page.
// gEndOfPage makes further calls return false without moving the index or flushing again.
bool fwPagerInstance_IndexBased::hasNext() {
    if (gEndOfPage)
        return false;
    if (++gCurrentIndex_zx < gIndexAfterPage)
        return true;
    gEndOfPage = true;
    if (gRowText)
        gRowText->flush();
    return false;
}

void fwPagerInstance_IndexBased::printPageList() {
    fwBrowserLink& link = gLink;
    if (gCurrPageNo_zx == 0)
        link.print("<font color=\"#BEBEBE\">&lt;&lt; Previous</font>&nbsp;");
    else
        gParent.PrevBtn.generateHtml(link);
    link.print("|");
    int32_t first = 0;
    int32_t last = gTotalNoOfPages - 1;
    const int32_t m = gParent.gMaxNoOfPagesDisplayedInPageList;
    if (m < gTotalNoOfPages) {
        // The window is centred on the current page and shifted at either end to keep its width.
        // With m = 21 and 100 pages, half is 10: page 50 shows 40 to 60, page 3 shows 0 to 20, and
        // page 95 first gives 85 to 105, then 79 to 99. An even m shows one number fewer, so 20
        // gives 19.
        const int32_t half = (m - 1) / 2;
        const int32_t c = gCurrPageNo_zx;
        int32_t wFirst = c - half < 0 ? 0 : c - half;
        int32_t wLast = c - half < 0 ? 2 * half : c + half;
        if (wLast > last) {
            wFirst -= wLast - last;
            wLast = last;
        }
        first = std::clamp(wFirst, 0, std::max(last, 0));
        last = std::clamp(wLast, 0, std::max(last, 0));
    }
    if (first > 0)
        link.println("...");
    // Each number link gets its text directly; the session keeps the last one as the local
    // caption, as if each had been set in turn.
    std::optional<std::string> lastCaption;
    for (int32_t p = first; p <= last; ++p) {
        if (p == gCurrPageNo_zx) {
            link.println("<b> " + std::to_string(p + 1) + "</b>");
        } else {
            link.print(" ");
            lastCaption = std::to_string(p + 1);
            // The link's id is the page number from 0, as getToBeDisplayedPageNumber expects it;
            // only the caption is one higher.
            gParent.PageNumbersBtn.generateHtmlWithLocalCaption(link, std::to_string(p),
                                                                *lastCaption);
        }
        link.print("|");
    }
    if (lastCaption)
        gParent.PageNumbersBtn.setLocalCaption(link, *lastCaption);
    if (last < gTotalNoOfPages - 1)
        link.println("...");
    if (gCurrPageNo_zx < gTotalNoOfPages - 1)
        gParent.NextBtn.generateHtml(link);
    else
        link.print("&nbsp;<font color=\"#BEBEBE\">Next &gt;&gt;</font>");
}

fwRowText& fwPagerInstance_IndexBased::rowText() {
    if (!gRowText)
        gRowText.emplace(gLink.getCachedWriter());
    return *gRowText;
}

void fwPagerInstance_IndexBased::end() {
    // Buffered row text has to go out before the table below. hasNext flushes only at the end of
    // the page, so this covers a caller that stopped earlier.
    if (gRowText)
        gRowText->flush();
    gLink.print(
        "<table width=\"100%\" border=\"0\" cellPadding=\"0\" cellSpacing=\"0\"><tr><td "
        "align=\"right\">");
    printPageList();
    gParent.GoVPB.generateHtml(gLink);
    gLink.println("&nbsp;&nbsp;Show");
    gParent.NoOfLinesPerPageLCBX.generateHtml(gLink);
    gLink.println("rows per page.");
    // Stores the page really shown, after clamping, so Previous and Next start from it: if page 9
    // was asked for and only 4 pages exist, the field gets 3.
    gParent.LastGeneratedPageNoHSH.setText(gLink, std::to_string(gCurrPageNo_zx));
    gParent.LastGeneratedPageNoHSH.generateHtml(gLink);
    gLink.println("</td></tr></table>");
}

}  // namespace qorvel::fw::pager2
