// The demonstration page of the choosers, links, submit controls, buttons and the pager over an
// in-memory list. Each post shows what the server read back, one "name=value" line per control.
#include "FwDemo.h"

#include "commons/ByRefInt.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/pager2/fwPager.h"
#include "commons/fw/vcomp/fwChoosers.h"
#include "commons/fw/vcomp/fwLinks.h"
#include "commons/fw/vcomp/fwSubmitLinks.h"
#include "commons/fw/vcomp/fwSubmits.h"
#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

#include <cstdio>

namespace norvane::fwdemo {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;
namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::ByRefDate;
using qorvel::commons::ByRefInt;
using qorvel::commons::cusTrilian;

namespace {

// The pictures of the image controls (served by the demo).
constexpr const char* kLinkImage = "images/link.png";
constexpr const char* kSubmitImage = "images/submit.png";
constexpr const char* kButtonImage = "images/button.png";
constexpr const char* kScriptImage = "images/script.png";
constexpr const char* kRowImage = "images/row.png";

// Rows of the paged list.
constexpr int32_t kListRows = 95;

// The text is copied into a string of its own, so a caption does not depend on the array it was
// made from.
fwCaptionPtr caption(const char* text) {
    return std::make_shared<fwCaption>(0, std::string(text));
}

// Tells the states apart by address, not by value: the argument must be a reference to one of the
// shared cusTrilian objects. A copy of trTrue has another address and would come out as "trOther".
const char* trilianName(const cusTrilian& t) {
    return &t == &cusTrilian::trTrue    ? "trTrue"
           : &t == &cusTrilian::trFalse ? "trFalse"
                                        : "trOther";
}

// Pads with a zero to at least two digits: 7 gives "07", while 123 stays "123". The longest
// int32_t takes 11 characters and the closing zero, so it fits the buffer.
std::string twoDigits(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// A submit zone around a framed caption.
class DemoZone : public fwSubmitZone {
public:
    using fwSubmitZone::fwSubmitZone;

protected:
    // The result starts inside a tag that is already open: first its attributes, then the ">" that
    // ends it, then the content. Both texts are inserted as they come, so they must arrive ready
    // for HTML.
    OptText getFullHtml(fwBrowserLink&, const std::string&, const std::string& caption,
                        const std::string& tooltip, bool) override {
        return "class=\"zone\" title=\"" + tooltip + "\"><span class=\"zonebox\">" + caption +
               "</span>";
    }
};

}  // namespace

class DemoControls2Page : public DemoPage {
public:
    // The page is built at the first call and each later call returns the same object. One
    // instance therefore serves all requests, and what belongs to a single request goes through
    // the browser link and not into members.
    static DemoControls2Page* Obj() {
        static qorvel::commons::qvProcessLifetime<DemoControls2Page> instance;
        return instance.get();
    }
    DemoControls2Page()
        : DemoPage("DemoControls2Page", "Choosers, links, buttons and pager",
                   "The date and time choosers, every kind of link, submit control and button, "
                   "and a pager over a list of 95 items: use any of them, and the page shows "
                   "what the server read back.") {
        // The components have different types, so the loop goes through pointers to their common
        // base. They are members, built before this body runs, and so can be declared and asked
        // for their full names here.
        for (const fwPageComponent* c : std::initializer_list<const fwPageComponent*>{
                 &gDate, &gTime, &gLink, &gLinkImg, &gJsLink, &gSubmitLink, &gRowLinks, &gSubmit,
                 &gRowButtons, &gSubmitImg, &gButton, &gButtonImg, &gPager, &gJsLinkImg,
                 &gSubmitLinkImg, &gRowLinksImg, &gRowImgs, &gZone})
            declareComponent(*c);
        // The lists inside the two choosers are declared one by one as well, because writeBody
        // generates these lists directly and does not ask the chooser for its HTML.
        declareComponent(gDate.DayLCBX);
        declareComponent(gDate.MonthLCBX);
        declareComponent(gDate.YearLCBX);
        declareComponent(gTime.HourLCBX);
        declareComponent(gTime.MinLCBX);
        // The image link and the push button leave setting their flag to the page's code.
        gLinkImg.setOnClickCode("document.Form1." + gLinkImg.getFullName() + ".value='T'");
        // Unlike the image link, which only sets its field and waits for another control to post,
        // this code also submits the form. Form1 is the name DemoPage::onGenerate gives the form,
        // so the two must agree.
        gButton.setOnClickCode("document.Form1." + gButton.getFullName() +
                               ".value='T';document.Form1.submit()");
        // The script links change only the "jsout" element in the browser; handleForm has no line
        // for them.
        gJsLink.setOnClickCode("document.getElementById('jsout').innerHTML='ran'");
        gJsLinkImg.setOnClickCode("document.getElementById('jsout').innerHTML='image ran'");
    }

protected:
    // Asks the controls what the post contained, joins the answers into one text and leaves it in
    // gReadBack, from where writeBody shows it.
    void handleForm(fwBrowserLink& link) override {
        ByRefDate d;
        // Kept as a reference because both trilianName and the trOther test below compare
        // addresses; a copy would match none of the named states.
        const cusTrilian& dateState = gDate.getDate(link, d);
        std::string date = trilianName(dateState);
        // The state and the value are reported separately: without a value the line holds just the
        // state name, such as "date=trFalse".
        if (d.value) {
            ByRefInt y, m, day;
            // Year 2024, month 3 and day 5 add " 2024-03-05" to the state name; the year is
            // written unpadded.
            qc::DecodeDate(qc::Date(*d.value), &y, &m, &day);
            date += " " + std::to_string(y.value) + "-" + twoDigits(m.value) + "-" +
                    twoDigits(day.value);
        }
        ByRefDate t;
        // Works as for the date, but shows hours and minutes only: 9 and 5 add " 09:05". Seconds
        // and milliseconds are decoded because the call fills all four.
        const cusTrilian& timeState = gTime.getDate(link, t);
        std::string time = trilianName(timeState);
        if (t.value) {
            ByRefInt h, mi, s, ms;
            qc::DecodeTime(qc::Date(*t.value), h, mi, s, ms);
            time += " " + twoDigits(h.value) + ":" + twoDigits(mi.value);
        }
        // The error is filed under the address of gDate, and choosers looks it up by that same
        // address to print it below the lists. The other two states register nothing, and the time
        // is not checked.
        if (&dateState == &cusTrilian::trOther)
            link.registerError(&gDate, "Choose a whole date <or none>");
        const bool pagerClicked = gPager.clicked(link);
        // The entries of a braced list are evaluated from top to bottom, so the controls are asked
        // in the order of the lines. A control that was not used still gets its line, as
        // "submit=". The row controls give the key of the chosen row instead of "clicked". Where
        // both operands would be plain literals, the first is made a std::string, since two
        // character pointers cannot be added.
        const std::string lines[] = {
            "date=" + date,
            "time=" + time,
            std::string("link=") + (gLink.clicked(link) ? "clicked" : ""),
            std::string("linkImg=") + (gLinkImg.clicked(link) ? "clicked" : ""),
            std::string("submitLink=") + (gSubmitLink.clicked(link) ? "clicked" : ""),
            "rowLink=" + gRowLinks.clickedItemID(link),
            std::string("submit=") + (gSubmit.clicked(link) ? "clicked" : ""),
            "rowButton=" + gRowButtons.clickedItemID(link),
            std::string("submitImg=") + (gSubmitImg.clicked(link) ? "clicked" : ""),
            std::string("button=") + (gButton.clicked(link) ? "clicked" : ""),
            std::string("buttonImg=") + (gButtonImg.clicked(link) ? "clicked" : ""),
            std::string("pager=") + (pagerClicked ? "clicked" : ""),
            std::string("submitLinkImg=") + (gSubmitLinkImg.clicked(link) ? "clicked" : ""),
            "rowLinkImg=" + gRowLinksImg.clickedItemID(link),
            "rowImg=" + gRowImgs.clickedItemID(link),
            std::string("zone=") + (gZone.clicked(link) ? "clicked" : ""),
        };
        std::string all;
        // Each line ends with a newline, the last one too.
        for (const auto& l : lines)
            all += l + "\n";
        // Replaces the whole text, so nothing of an earlier post is carried over.
        gReadBack.setString(link, all);
    }

    // Writes the content between the form's opening and the page footer. The read-back comes
    // first; before any post its text is expected to be empty, and readBack then omits the
    // heading. The lambdas are run before captioned returns, so capturing by reference is enough.
    void writeBody(fwBrowserLink& link) override {
        readBack(link, gReadBack.getString(link));
        link.println("<div id=\"f\">");
        captioned(link, "Date", [&] {
            choosers(
                link, gDate,
                {{"Day", &gDate.DayLCBX}, {"Month", &gDate.MonthLCBX}, {"Year", &gDate.YearLCBX}});
        });
        captioned(link, "Time", [&] {
            choosers(link, gTime, {{"Hour", &gTime.HourLCBX}, {"Minute", &gTime.MinLCBX}});
        });
        captioned(link, "Flag link (goes with the next post)", [&] { gLink.generateHtml(link); });
        captioned(link, "Flag link with image", [&] { gLinkImg.generateHtml(link); });
        captioned(link, "Script link", [&] { gJsLink.generateHtml(link); });
        // What the script links write, beside them.
        captioned(link, "Script output", [&] {
            // The hint lies inside "jsout", so the first script link used replaces it: setting
            // innerHTML discards the old content. Both script links write to this element, and the
            // later click wins.
            link.println(
                "<span id=\"jsout\"><span class=\"hint\">nothing yet: the script "
                "links write here</span></span>");
        });
        captioned(link, "Submit link", [&] { gSubmitLink.generateHtml(link); });
        captioned(link, "Submit links of rows", [&] {
            // One component writes a link for each key, and the key is what clickedItemID hands
            // back: a click on the second link gives "rowLink=row-b". The keys of one component
            // must differ, or the rows could not be told apart.
            for (const char* key : {"row-a", "row-b"})
                gRowLinks.generateHtml(link, key);
        });
        captioned(link, "Submit button", [&] { gSubmit.generateHtml(link); });
        captioned(link, "Submit buttons of rows", [&] {
            for (const char* key : {"btn-1", "btn-2"})
                gRowButtons.generateHtml(link, key);
        });
        captioned(link, "Submit image", [&] { gSubmitImg.generateHtml(link); });
        captioned(link, "Push button (posts by script)", [&] { gButton.generateHtml(link); });
        captioned(link, "Image button (goes with the next post)",
                  [&] { gButtonImg.generateHtml(link); });
        captioned(link, "Script link with image", [&] { gJsLinkImg.generateHtml(link); });
        captioned(link, "Submit link with image", [&] { gSubmitLinkImg.generateHtml(link); });
        captioned(link, "Submit links of rows with image", [&] {
            // A component of its own, so these keys are reported under "rowLinkImg" and cannot be
            // confused with those of the text links.
            for (const char* key : {"img-a", "img-b"})
                gRowLinksImg.generateHtml(link, key);
        });
        captioned(link, "Submit images of rows", [&] {
            for (const char* key : {"pic-1", "pic-2"})
                gRowImgs.generateHtml(link, key);
        });
        captioned(link, "Submit zone", [&] { gZone.generateHtml(link); });
        link.println("<h2>A pager over 95 items</h2>");
        link.println("<ol id=\"rows\">");
        // The pager gets the length of the whole list and decides which rows belong to the current
        // page. The loop has no step of its own: hasNext moves to the next row, and index gives
        // its place in the whole list, counted from 0. If a page holds 25 rows, the fourth shows
        // Item 75 to Item 94.
        auto page = gPager.begin(link, kListRows);
        while (page->hasNext())
            link.println("<li class=\"row\">Item " + std::to_string(page->index()) + "</li>");
        link.println("</ol>");
        link.println("<div class=\"pagerbar\">");
        // Called after the rows are done and between the two div lines, so that what it writes
        // lands inside the pager bar.
        page->end();
        link.println("</div>");
        // An ordinary submit input, not one of the page's components. It lies outside the "f"
        // block but still in the form, and so carries along the flags that wait for the next post.
        link.println("</div><input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    // The initializers of several members below call this while the page is still being built.
    // That works because the DemoPage base is complete by then; it must not come to depend on
    // members declared later.
    std::string owner() const { return fwComponent::ownerOfPage(*this); }

    // A chooser's lists, each under a word saying what it chooses (an empty list says
    // nothing), then the chooser's error line.
    static void choosers(fwBrowserLink& link, const fwPageComponent& chooser,
                         std::initializer_list<std::pair<const char*, fwLCBX*>> lists) {
        for (const auto& [word, list] : lists) {
            // The label encloses both the word and the list, which ties them together without an
            // id.
            link.println(std::string("<label class=\"part\"><span class=\"hint\">") + word +
                         "</span>");
            list->generateHtml(link);
            link.println("</label>");
        }
        // Finds only an error registered for this same chooser object; without one no line break
        // is written either. The message is escaped, so "<or none>" appears as text, while the
        // prefix and suffix are markup and go out unchanged.
        if (const fwValidationError* e = link.getErrorObjectForComponent(&chooser))
            link.println(std::string("<br>") + fwVisualComponent::gErrorTagPrefix +
                         qc::formatForHtml(&link, e->gErrorMessage) +
                         fwVisualComponent::gErrorTagSuffix);
    }

    fwDateLCBX gDate{*this, "date", fwDateLCBXShowYear::All};
    fwTimeLCBX gTime{*this, "time"};
    fwLink gLink{*this, "link", std::optional<std::string>("Flag <link>"), false};
    fwLinkWithImg gLinkImg{*this,
                           "linkImg",
                           std::optional<std::string>("Image link"),
                           kLinkImage,
                           16,
                           16,
                           &fwLinkImgAlignType::ImgLeft};
    fwJavascriptLink gJsLink{*this, "jsLink", caption("Script link"), false, std::nullopt};
    fwSubmitLink gSubmitLink{*this, "submitLink", caption("Submit & go"), false,
                             caption("Posts \"now\"")};
    fwSubmitLinkMulti gRowLinks{*this, "rowLinks", caption("Open row"), false};
    fwSubmit gSubmit{*this, "submit", caption("Save"), false};
    fwSubmitMulti gRowButtons{*this, "rowButtons", caption("Pick"), false};
    fwSubmitImg gSubmitImg{*this, "submitImg", kSubmitImage, 16, 16, caption("Submit image")};
    fwButton gButton{*this, "button", caption("Push"), false};
    fwButtonImg gButtonImg{*this, "buttonImg", kButtonImage, 16, 16};
    pager2::fwPager_IndexBased gPager{owner(), "pager", {10, 25, -1}};
    fwJavascriptLinkWithImg gJsLinkImg{owner(),
                                       "jsLinkImg",
                                       caption("Script image link"),
                                       false,
                                       std::nullopt,
                                       kScriptImage,
                                       std::nullopt,
                                       16,
                                       16,
                                       &fwLinkImgAlignType::ImgRight,
                                       caption("Runs <a> script")};
    fwSubmitLinkWithImg gSubmitLinkImg{owner(),
                                       "submitLinkImg",
                                       caption("Submit with image"),
                                       kSubmitImage,
                                       16,
                                       16,
                                       &fwLinkImgAlignType::ImgLeft};
    fwSubmitLinkMultiWithImg gRowLinksImg{owner(),
                                          "rowLinksImg",
                                          caption("Open image row"),
                                          kLinkImage,
                                          std::nullopt,
                                          16,
                                          16,
                                          &fwLinkImgAlignType::ImgLeft,
                                          false};
    fwSubmitImgMulti gRowImgs{owner(), "rowImgs", kRowImage, false, 24, 24};
    DemoZone gZone{owner(), "zone", caption("Zone & <area>"), caption("The whole zone posts")};
    // Const although handleForm stores text through it: the text is set and fetched with the
    // browser link as an argument.
    const fwStringHolder gReadBack{*this, "readBack"};
};

// Passes the function and not a page; the page is built when Obj is first called.
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoControls2Page, DemoControls2Page::Obj);

}  // namespace norvane::fwdemo
