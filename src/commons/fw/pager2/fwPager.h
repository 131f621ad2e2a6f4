// The index-based pager: splits a list a page writes row by row into pages, lets the user move
// between pages (page numbers, previous, next) and choose the rows per page, and carries the
// position to the next request in the page's form. fwPager_IndexBased is the configured
// control held by a page; begin makes an fwPagerInstance_IndexBased for one request, which
// hands out the row positions of the page to show and writes the pager bar.
//
// Page numbers and sizes come from the request and are outside input: a value that is no
// decimal number counts as 0, values are read as 64-bit numbers and clamped, so no page index
// or row position overflows.
//
// The pager keeps no request state and may serve many requests at once; an instance belongs to
// its request's thread. The page-number links keep their local caption in the session.
#pragma once

#include "commons/fw/pager2/fwRowText.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwSubmitLinks.h"
#include "commons/fw/vcomp/fwTextInputs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::fw::pager2 {

class fwPagerInstance_IndexBased;

class fwPager_IndexBased : public vcomp::fwContainerComponent {
public:
    // "All rows" in the sizes.
    static constexpr int32_t kAllRows = -1;
    // Rows per page of "All" and of a size text that is no number.
    static constexpr int32_t kAllRowsPerPage = 9999999;

    // Sizes 10, 25, 100, 500, 5000, 25000 and all; 21 page numbers at most.
    fwPager_IndexBased(const std::string& owner, const std::string& name);
    // Throws std::invalid_argument for a size that is neither above 0 nor kAllRows, and for a
    // most-page-numbers below 1.
    fwPager_IndexBased(const std::string& owner, const std::string& name,
                       std::vector<int32_t> sizes, int32_t maxPagesShown = 21);

    void onRegisterComponents(fwLinkComponentGeneratedParamHolder& holder) const override;
    [[nodiscard]] virtual std::unique_ptr<fwPagerInstance_IndexBased> begin(fwBrowserLink& link,
                                                                            int32_t listSize);
    // Whether one of the pager's controls caused this request; previous and next move the
    // remembered page for the rest of the request.
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void resetNoOfLinesPerPage(fwBrowserLink& link);

    // Rows per page for this request.
    [[nodiscard]] int32_t getCurrentLinesPerPage(fwBrowserLink& link);

private:
    friend class fwPagerInstance_IndexBased;
    // The page to show, 0 ... pageCount - 1 (0 for no pages).
    [[nodiscard]] int32_t getToBeDisplayedPageNumber(fwBrowserLink& link, int32_t pageCount);
    // The last page field as a page index, clamped to 0 ... INT32_MAX - 1.
    [[nodiscard]] int64_t lastPageField(fwBrowserLink& link);

    vcomp::fwSubmitLinkMulti PageNumbersBtn;
    vcomp::fwLCBX NoOfLinesPerPageLCBX;
    vcomp::fwSubmitLink PrevBtn;
    vcomp::fwSubmitLink NextBtn;
    vcomp::fwHidden LastGeneratedPageNoHSH;
    vcomp::fwVarPassback GoVPB;
    std::vector<int32_t> gSizesArray;
    int32_t gMaxNoOfPagesDisplayedInPageList;
};

class fwPagerInstance_IndexBased {
public:
    fwPagerInstance_IndexBased(fwPager_IndexBased& parent, fwBrowserLink& link, int32_t listSize);

    // Writes the pager bar.
    virtual void end();
    // Moves to the next row of the page; false once the page is used up.
    [[nodiscard]] virtual bool hasNext();
    // The row position (from 0) to show now.
    [[nodiscard]] virtual int32_t index() const { return static_cast<int32_t>(gCurrentIndex_zx); }
    // A row text on the request's output for the page's rows (fwRowText); its rows are sent
    // when hasNext reports the page used up, and before the bar.
    [[nodiscard]] fwRowText& rowText();
    virtual ~fwPagerInstance_IndexBased() = default;

    [[nodiscard]] int32_t getCurrentPageNo() const { return gCurrPageNo_zx; }
    [[nodiscard]] int32_t getTotalNoOfPages() const { return gTotalNoOfPages; }
    [[nodiscard]] int32_t getLinesPerPage() const { return gLinesPerPage; }

private:
    void printPageList();

    fwPager_IndexBased& gParent;
    fwBrowserLink& gLink;
    int32_t gListSize;
    int32_t gLinesPerPage;
    int32_t gCurrPageNo_zx;
    int32_t gTotalNoOfPages;
    // 64-bit: page × rows per page of a large page index does not fit in 32 bits.
    int64_t gIndexOfFirstEntryOfPage;
    int64_t gCurrentIndex_zx;
    bool gEndOfPage = false;
    std::optional<fwRowText> gRowText;
};

// A decimal number read as 64 bits, clamped to the 64-bit range; 0 when it is none.
[[nodiscard]] int64_t parsePagerNumber(std::string_view text);

}  // namespace qorvel::fw::pager2
