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

// A 1×1 transparent GIF: the image controls need a picture, and the page needs no files.
constexpr const char* kPixel =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Rows of the paged list.
constexpr int32_t kListRows = 95;

fwCaptionPtr caption(const char* text) {
    return std::make_shared<fwCaption>(0, std::string(text));
}

const char* trilianName(const cusTrilian& t) {
    return &t == &cusTrilian::trTrue    ? "trTrue"
           : &t == &cusTrilian::trFalse ? "trFalse"
                                        : "trOther";
}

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
    OptText getFullHtml(fwBrowserLink&, const std::string&, const std::string& caption,
                        const std::string& tooltip, bool) override {
        return "class=\"zone\" title=\"" + tooltip + "\"><span class=\"zonebox\">" + caption +
               "</span>";
    }
};

}  // namespace

class DemoControls2Page : public DemoPage {
public:
    static DemoControls2Page* Obj() {
        static qorvel::commons::qvProcessLifetime<DemoControls2Page> instance;
        return instance.get();
    }
    DemoControls2Page() : DemoPage("DemoControls2Page", "Choosers, links, buttons and pager") {
        for (const fwPageComponent* c : std::initializer_list<const fwPageComponent*>{
                 &gDate, &gTime, &gLink, &gLinkImg, &gJsLink, &gSubmitLink, &gRowLinks, &gSubmit,
                 &gRowButtons, &gSubmitImg, &gButton, &gButtonImg, &gPager, &gJsLinkImg,
                 &gSubmitLinkImg, &gRowLinksImg, &gRowImgs, &gZone})
            declareComponent(*c);
        declareComponent(gDate.DayLCBX);
        declareComponent(gDate.MonthLCBX);
        declareComponent(gDate.YearLCBX);
        declareComponent(gTime.HourLCBX);
        declareComponent(gTime.MinLCBX);
        // The image link and the push button leave setting their flag to the page's code.
        gLinkImg.setOnClickCode("document.Form1." + gLinkImg.getFullName() + ".value='T'");
        gButton.setOnClickCode("document.Form1." + gButton.getFullName() +
                               ".value='T';document.Form1.submit()");
        gJsLink.setOnClickCode("document.getElementById('jsout').innerHTML='ran'");
        gJsLinkImg.setOnClickCode("document.getElementById('jsout').innerHTML='image ran'");
    }

protected:
    void handleForm(fwBrowserLink& link) override {
        ByRefDate d;
        const cusTrilian& dateState = gDate.getDate(link, d);
        std::string date = trilianName(dateState);
        if (d.value) {
            ByRefInt y, m, day;
            qc::DecodeDate(qc::Date(*d.value), &y, &m, &day);
            date += " " + std::to_string(y.value) + "-" + twoDigits(m.value) + "-" +
                    twoDigits(day.value);
        }
        ByRefDate t;
        const cusTrilian& timeState = gTime.getDate(link, t);
        std::string time = trilianName(timeState);
        if (t.value) {
            ByRefInt h, mi, s, ms;
            qc::DecodeTime(qc::Date(*t.value), h, mi, s, ms);
            time += " " + twoDigits(h.value) + ":" + twoDigits(mi.value);
        }
        if (&dateState == &cusTrilian::trOther)
            link.registerError(&gDate, "Choose a whole date <or none>");
        const bool pagerClicked = gPager.clicked(link);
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
        for (const auto& l : lines)
            all += l + "\n";
        gReadBack.setString(link, all);
    }

    void writeBody(fwBrowserLink& link) override {
        link.println("<pre id=\"readback\">" +
                     qc::formatForHtml(nullptr, gReadBack.getString(link)) + "</pre>");
        link.println("<div id=\"f\"><span id=\"jsout\"></span>");
        gDate.generateHtml(link);
        gTime.generateHtml(link);
        gLink.generateHtml(link);
        gLinkImg.generateHtml(link);
        gJsLink.generateHtml(link);
        gSubmitLink.generateHtml(link);
        for (const char* key : {"row-a", "row-b"})
            gRowLinks.generateHtml(link, key);
        gSubmit.generateHtml(link);
        for (const char* key : {"btn-1", "btn-2"})
            gRowButtons.generateHtml(link, key);
        gSubmitImg.generateHtml(link);
        link.println("");
        gButton.generateHtml(link);
        gButtonImg.generateHtml(link);
        link.println("");
        gJsLinkImg.generateHtml(link);
        gSubmitLinkImg.generateHtml(link);
        for (const char* key : {"img-a", "img-b"})
            gRowLinksImg.generateHtml(link, key);
        for (const char* key : {"pic-1", "pic-2"})
            gRowImgs.generateHtml(link, key);
        gZone.generateHtml(link);
        link.println("<ol id=\"rows\">");
        auto page = gPager.begin(link, kListRows);
        while (page->hasNext())
            link.println("<li class=\"row\">Item " + std::to_string(page->index()) + "</li>");
        link.println("</ol>");
        page->end();
        link.println("</div><input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    std::string owner() const { return fwComponent::ownerOfPage(*this); }

    fwDateLCBX gDate{*this, "date", fwDateLCBXShowYear::All};
    fwTimeLCBX gTime{*this, "time"};
    fwLink gLink{*this, "link", std::optional<std::string>("Flag <link>"), false};
    fwLinkWithImg gLinkImg{*this,
                           "linkImg",
                           std::optional<std::string>("Image link"),
                           kPixel,
                           16,
                           16,
                           &fwLinkImgAlignType::ImgLeft};
    fwJavascriptLink gJsLink{*this, "jsLink", caption("Script link"), false, std::nullopt};
    fwSubmitLink gSubmitLink{*this, "submitLink", caption("Submit & go"), false,
                             caption("Posts \"now\"")};
    fwSubmitLinkMulti gRowLinks{*this, "rowLinks", caption("Open row"), false};
    fwSubmit gSubmit{*this, "submit", caption("Save"), false};
    fwSubmitMulti gRowButtons{*this, "rowButtons", caption("Pick"), false};
    fwSubmitImg gSubmitImg{*this, "submitImg", kPixel, 16, 16, caption("Submit image")};
    fwButton gButton{*this, "button", caption("Push"), false};
    fwButtonImg gButtonImg{*this, "buttonImg", kPixel, 16, 16};
    pager2::fwPager_IndexBased gPager{owner(), "pager", {10, 25, -1}};
    fwJavascriptLinkWithImg gJsLinkImg{owner(),
                                       "jsLinkImg",
                                       caption("Script image link"),
                                       false,
                                       std::nullopt,
                                       kPixel,
                                       std::nullopt,
                                       16,
                                       16,
                                       &fwLinkImgAlignType::ImgRight,
                                       caption("Runs <a> script")};
    fwSubmitLinkWithImg gSubmitLinkImg{owner(),
                                       "submitLinkImg",
                                       caption("Submit with image"),
                                       kPixel,
                                       16,
                                       16,
                                       &fwLinkImgAlignType::ImgLeft};
    fwSubmitLinkMultiWithImg gRowLinksImg{owner(),
                                          "rowLinksImg",
                                          caption("Open image row"),
                                          kPixel,
                                          std::nullopt,
                                          16,
                                          16,
                                          &fwLinkImgAlignType::ImgLeft,
                                          false};
    fwSubmitImgMulti gRowImgs{owner(), "rowImgs", kPixel, false, 24, 24};
    DemoZone gZone{owner(), "zone", caption("Zone & <area>"), caption("The whole zone posts")};
    const fwStringHolder gReadBack{*this, "readBack"};
};

QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoControls2Page, DemoControls2Page::Obj);

}  // namespace norvane::fwdemo
