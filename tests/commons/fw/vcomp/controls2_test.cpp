/*
 * Generates link, submit, button, check box, date and time controls against fake requests,
 * compares the markup with literal text, then posts parameters back and checks what the controls
 * read. A Req holds one request, its response and the link that a control writes through, and
 * out() returns the text written so far. Control objects are reused across requests, so state that
 * has to survive a request travels in a FakeSession passed to several Req objects. Per-row
 * controls hand out ids that the tests cannot know beforehand: a page is generated first, the ids
 * are cut from its output, and only then are they posted back with the same session.
 */
#include "ControlRequest.h"
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/vcomp/fwCheckBoxes.h"
#include "commons/fw/vcomp/fwChoosers.h"
#include "commons/fw/vcomp/fwLinks.h"
#include "commons/fw/vcomp/fwSubmitLinks.h"
#include "commons/fw/vcomp/fwSubmits.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace shop {
// Lives in a named namespace because that shows up in control names: the constructor passes just
// CartPage, yet the test expects shop__CartPage in the full names. Moving or renaming the class or
// the namespace would change those names.
class CartPage : public qorvel::fw::fwSystemPageTemplate {
public:
    CartPage() : fwSystemPageTemplate("CartPage", "Cart") {}
    // Both hooks stay empty, as the test only hands the page to control constructors and generates
    // the controls itself.
    void onExit(qorvel::fw::fwBrowserLink&) override {}
    void onGenerate(qorvel::fw::fwBrowserLink&) override {}
};
}  // namespace shop

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;
namespace qc = qorvel::commons::qorvelComn;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using norvane::testsupport::Golden;
using norvane::testsupport::Params;
using qorvel::commons::ByRefDate;
using qorvel::commons::cusTrilian;

// Fixes the page to "P", which is why the full names in the expected texts carry _P_ after the
// prefix. A null session leaves the one that FakeRequest starts with in place, so state set
// through another session is not seen.
struct Req : norvane::testsupport::ControlRequest {
    // A temporary Req dies at the end of the full expression. Passing *Req(...).link straight into
    // a call is therefore fine, but keeping a reference to that link for a later statement is not.
    explicit Req(Params params = {}, bool wap = false,
                 std::shared_ptr<norvane::testsupport::FakeSession> session = nullptr)
        : ControlRequest("P", std::move(params), wap, std::move(session)) {}
};

// Each case runs on a fresh request and response, while the controls that the lambdas capture by
// reference are shared between the cases. Page "P" has to match the page the controls were built
// with.
void runGolden(const std::vector<Golden>& cases) {
    norvane::testsupport::runGolden("P", cases);
}

// Builds a caption with id 0, which keeps its own text in every session language. A null text
// gives a caption without text, and the tests use it to check that a control then leaves out its
// value or writes an empty element.
fwCaptionPtr cap(const char* text) {
    return std::make_shared<fwCaption>(0, text ? std::optional<std::string>(text) : std::nullopt);
}

// The flag field and reset script of a flag control.
std::string flag(const std::string& name, bool xml = false, const char* idle = "F",
                 char quote = '\'') {
    // With the name KVJL_P_go this gives a hidden input of value F and a script that sets the same
    // field to F. The xml form changes only the end of the input tag, not the script. Per-row
    // controls need an empty idle value and double quotes, while image submits need F with double
    // quotes, so both are parameters.
    return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + idle + "\"" +
           (xml ? " /" : "") + ">\n<script language=\"javascript\">\n<!--\n   document.Form1." +
           name + ".value=" + quote + idle + quote + ";\n//-->\n</script>\n";
}

// Matches the message "bad <x>" that the error cases register, with its angle brackets escaped.
// The line end is not part of the constant, since the controls write it after the error.
const std::string kErr = "<br><font color=\"#FF0000\">bad &lt;x&gt;</font>";
// In the xml form only the line break tag differs, as it closes itself.
const std::string kErrXml = "<br /><font color=\"#FF0000\">bad &lt;x&gt;</font>";

// Covers plain, image and script links. The first two kinds carry a hidden flag field that tells a
// click; the script links write none and never report one here.
TEST(fwLink, GoldenMarkupAndClicked) {
    fwLink go("P", "go", "Go <now>", false);
    fwLink withCode("P", "go", "Go", false);
    withCode.setOnClickCode("x()");
    // A size of 0 leaves the attribute out: width 0 and height 16 give only height="16" in the
    // expected image tag.
    fwLinkWithImg img("P", "im", "Pic & co", "/i.png", 0, 16, &fwLinkImgAlignType::ImgLeft);
    // Without an align type neither image nor caption is written, only the flag field and a line
    // end.
    fwLinkWithImg none("P", "im", "Pic", "/i.png", 0, 0, nullptr);
    fwJavascriptLink js("P", "js", std::optional<std::string>("Run"), false, "r()");
    // No script code means no onclick attribute at all, and the null caption leaves the anchor
    // empty.
    fwJavascriptLink jsPlain("P", "js", cap(nullptr), false, std::nullopt);
    jsPlain.setClass("big");
    // Built as disabled, so the expected markup has spans in place of anchors and the code c()
    // appears nowhere.
    fwJavascriptLinkWithImg jsImg("P", "ji", cap("Cap"), true, "c()", "/a.png", std::nullopt, 10, 0,
                                  &fwLinkImgAlignType::ImgBottom, cap("say \"hi\" <b>"));
    // A click on fwLink only sets the field to T and does not submit the form. Code given with
    // setOnClickCode goes in front, as in x(); followed by the assignment.
    const std::string goLink =
        "<a href=\"javascript:document.Form1.KVJL_P_go.value='T';void(0);\" class=\"zpv_a_style\">";
    runGolden({
        {"fwLink",
         {},
         false,
         [&](fwBrowserLink& l) { go.generateHtml(l); },
         flag("KVJL_P_go") + goLink + "Go &lt;now&gt;</a>\n"},
        {"fwLink with code, xml and error",
         {},
         true,
         [&](fwBrowserLink& l) {
             // The error is registered on the link of this case's request, so it has to happen
             // inside the lambda and before generateHtml, which writes the message after the
             // control.
             l.registerError(&withCode, "bad <x>");
             withCode.generateHtml(l);
         },
         flag("KVJL_P_go", true) +
             "<a href=\"javascript:x();document.Form1.KVJL_P_go.value='T';void(0);\" "
             "class=\"zpv_a_style\">Go</a>" +
             kErrXml + "\n"},
        {"fwLinkWithImg left, height only",
         {},
         false,
         [&](fwBrowserLink& l) { img.generateHtml(l); },
         flag("KVJY_P_im") +
             "<table><tr><td valign=\"middle\"><a href=\"javascript:void(0);\" "
             "class=\"zpv_a_style\"><img "
             "src=\"/i.png\" border=\"0\" height=\"16\"></a></td><td valign=\"middle\"><a "
             "href=\"javascript:void(0);\" class=\"zpv_a_style\">Pic &amp; "
             "co</a></td></tr></table>\n"},
        {"fwLinkWithImg without align type",
         {},
         false,
         [&](fwBrowserLink& l) { none.generateHtml(l); },
         flag("KVJY_P_im") + "\n"},
        {"fwJavascriptLink",
         {},
         false,
         [&](fwBrowserLink& l) { js.generateHtml(l); },
         "<a href=\"#\" onclick=\"javascript:r();\" class=\"zpv_a_style\">Run</a>\n"},
        {"fwJavascriptLink class, no caption",
         {},
         false,
         [&](fwBrowserLink& l) { jsPlain.generateHtml(l); },
         "<a href=\"#\" class=\"big\"></a>\n"},
        {"fwJavascriptLinkWithImg disabled, tooltip escaped",
         {},
         true,
         [&](fwBrowserLink& l) { jsImg.generateHtml(l); },
         "<table><tr><td align=\"center\"><span class=\"zpv_a_style_disabled\">Cap</span></td></"
         "tr><tr><td align=\"center\"><span class=\"zpv_a_style_disabled\"><img src=\"/a.png\" "
         "border=\"0\" width=\"10\" title=\"say &quot;hi&quot; &lt;b&gt;\" "
         "/></span></td></tr></table>\n"},
    });
    // The whole posted value is compared with T, ignoring case: "t" counts as a click, while
    // "True" and the empty string do not.
    struct {
        const char* value;
        bool want;
    } clicks[] = {{"T", true}, {"t", true}, {"True", false}, {"", false}, {"F", false}};
    for (const auto& c : clicks) {
        // T is posted for js as well, so its false result is not just due to a missing parameter.
        Req r(Params{{"KVJL_P_go", c.value}, {"KVJL_P_js", "T"}});
        EXPECT_EQ(go.clicked(*r.link), c.want) << c.value;
        EXPECT_FALSE(js.clicked(*r.link));
    }
    // A request without the field, such as a first display, is no click.
    EXPECT_FALSE(go.clicked(*Req().link));

    // The disabled state of the image link is per session.
    auto s1 = std::make_shared<norvane::testsupport::FakeSession>();
    // The temporary request is gone after this statement; the disabled state lives on in s1, where
    // the request named mine finds it.
    img.setEnabled(*Req({}, false, s1).link, false);
    // The same control object serves both requests, and only the sessions differ. Were the state
    // kept in the control, the markup for other would be disabled too.
    Req mine({}, false, s1), other;
    img.generateHtml(*mine.link);
    img.generateHtml(*other.link);
    EXPECT_NE(mine.out().find("href=\"javascript:void(0);\" disabled class"), std::string::npos);
    EXPECT_EQ(other.out().find("disabled"), std::string::npos);
}

// Works like the fwLink test, but these links also submit the form, and a disabled one loses its
// anchor.
TEST(fwSubmitLink, GoldenMarkupAndClicked) {
    fwSubmitLink save("P", "sv", std::optional<std::string>("Save & go"), false,
                      std::optional<std::string>("it's \"done\""));
    // Shares the name sv with the other two text links. That does no harm, because each golden
    // case has its own request and response.
    fwSubmitLink off("P", "sv", cap(nullptr), true);
    fwSubmitLink styled("P", "sv", cap("S"), false);
    // Neither setter takes a link, so the class and the code stay in the control and show in
    // whichever request generates it later.
    styled.setGlobalCSSStyle("x");
    styled.setOnClickCode("check()");
    // The second picture is for the disabled state; the golden case shows /s.png, and /off.png
    // appears only after setEnabled below.
    fwSubmitLinkWithImg img("P", "si", cap("Img"), "/s.png", "/off.png", 0, 8,
                            &fwLinkImgAlignType::ImgRight, cap("tip"));
    fwSubmitLinkWithImg odd("P", "si", cap("Img"), "/s.png", 1, 1, nullptr);
    // The order matters: the field gets T before submit() runs, otherwise the form would be posted
    // with the idle value F.
    const std::string submit = "document.Form1.KVSL_P_sv.value='T';document.Form1.submit();";
    runGolden({
        {"enabled with escaped title",
         {},
         false,
         [&](fwBrowserLink& l) { save.generateHtml(l); },
         flag("KVSL_P_sv") + "<a href=\"javascript:" + submit +
             "\" class=\"zpv_a_style\" title=\"it&#x27;s &quot;done&quot;\">Save &amp; go</a>\n"},
        {"disabled without caption, with error",
         {},
         false,
         [&](fwBrowserLink& l) {
             // Even when disabled the control writes its flag field, followed by an empty div for
             // the missing caption and then the error.
             l.registerError(&off, "bad <x>");
             off.generateHtml(l);
         },
         flag("KVSL_P_sv") + "<div class=\"zpv_a_style_disabled\"></div>" + kErr + "\n"},
        {"style and click code",
         {},
         true,
         [&](fwBrowserLink& l) { styled.generateHtml(l); },
         flag("KVSL_P_sv", true) + "<a href=\"javascript:check();" + submit +
             "\" class=\"x\">S</a>\n"},
        {"image right",
         {},
         true,
         [&](fwBrowserLink& l) { img.generateHtml(l); },
         flag("KVSJ_P_si", true) +
             "<table><tr><td valign=\"middle\"><a "
             "href=\"javascript:document.Form1.KVSJ_P_si.value='T';document.Form1.submit();\" "
             "class=\"zpv_a_style\">Img</a></td><td valign=\"middle\"><a "
             "href=\"javascript:document.Form1.KVSJ_P_si.value='T';document.Form1.submit();\" "
             "class=\"zpv_a_style\"><img src=\"/s.png\" border=\"0\" height=\"8\" title=\"tip\" "
             "/></a></td></tr></table>\n"},
        {"image with unknown align",
         {},
         false,
         [&](fwBrowserLink& l) { odd.generateHtml(l); },
         flag("KVSJ_P_si") + "\n"},
    });
    EXPECT_TRUE(save.clicked(*Req(Params{{"KVSL_P_sv", "t"}}).link));
    EXPECT_FALSE(save.clicked(*Req(Params{{"KVSL_P_sv", "F"}}).link));

    auto s = std::make_shared<norvane::testsupport::FakeSession>();
    // Disables the link for session s only; the next request with s has to show it.
    img.setEnabled(*Req({}, false, s).link, false);
    Req r({}, false, s);
    img.generateHtml(*r.link);
    EXPECT_NE(r.out().find("<span class=\"zpv_a_style_disabled\"><img src=\"/off.png\""),
              std::string::npos)
        << r.out();
    // No anchor may be left, so neither the picture nor the caption can be clicked.
    EXPECT_EQ(r.out().find("<a "), std::string::npos);
}

// Every run of digits that follows marker in out, in order.
std::vector<std::string> numbersAfter(const std::string& out, const std::string& marker) {
    // For marker "v='" the text v='12';v='';v='7' gives "12" and "7". A run stops at the first
    // character that is not a digit, and an occurrence with no digits adds nothing.
    std::vector<std::string> got;
    // Searching on from at + 1 moves past the current hit, so the loop ends once no later marker
    // is found.
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        size_t b = at + marker.size(), e = b;
        while (e < out.size() && out[e] >= '0' && out[e] <= '9')
            ++e;
        if (e > b)
            got.push_back(out.substr(b, e - b));
    }
    return got;
}

// The public ids the rows of a per-row control write, in order of the rows.
std::vector<std::string> publicIds(const std::string& out, const std::string& name) {
    // The marker ends in a single quote. The reset script of a per-row control assigns with double
    // quotes, so it is not matched and only the assignments in the rows count.
    return numbersAfter(out, name + ".value='");
}

// Rows of one control share a single hidden field, and the posted id tells which row was clicked.
// The session ties the id written on one request to the key read on the next.
TEST(fwSubmitLinkMulti, RowsShareOneFieldAndGiveBackTheirKeys) {
    fwSubmitLinkMulti rows("P", "rw", std::optional<std::string>("Open <it>"), false,
                           std::optional<std::string>("a \"tip\""));
    // Must be the same object for the page and for the posts that follow, as the ids are looked up
    // through it.
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    Req page({}, false, session);
    rows.generateHtml(*page.link, "k1");
    // Set between the rows on purpose: the first row keeps "Open <it>" and the second one shows
    // "Row & 2".
    rows.setLocalCaption(*page.link, "Row & 2");
    // A key of several parts whose middle part is absent; it is expected back as "$a", so the part
    // after the gap is not in it.
    rows.generateHtml(*page.link, "a", std::nullopt, "c");
    const auto ids = publicIds(page.out(), "KVLM_P_rw");
    // Stops the test if a row is missing, because ids[0] and ids[1] are read right below.
    ASSERT_EQ(ids.size(), 2u) << page.out();
    EXPECT_NE(ids[0], ids[1]);
    // The flag field and its script are expected once, in front of the first row, although
    // generateHtml ran twice.
    EXPECT_EQ(page.out(), flag("KVLM_P_rw", false, "", '"') +
                              "<a href=\"javascript:document.Form1.KVLM_P_rw.value='" + ids[0] +
                              "';document.Form1.submit();\" class=\"zpv_a_style\" title=\"a "
                              "&quot;tip&quot;\">Open &lt;it&gt;</a>\n<a "
                              "href=\"javascript:document.Form1.KVLM_P_rw.value='" +
                              ids[1] +
                              "';document.Form1.submit();\" class=\"zpv_a_style\" title=\"a "
                              "&quot;tip&quot;\">Row &amp; 2</a>\n");
    // A key of one part comes back as it was given, while parts of a longer key each get a leading
    // "$". An empty value or a number that was not handed out gives an empty string instead of an
    // error.
    struct {
        std::string value;
        std::string want;
    } back[] = {{ids[0], "k1"}, {ids[1], "$a"}, {"", ""}, {"999999999", ""}};
    for (const auto& b : back)
        EXPECT_EQ(rows.clickedItemID(*Req(Params{{"KVLM_P_rw", b.value}}, false, session).link),
                  b.want)
            << b.value;
    // With no parameter posted there is no object id at all, which differs from an id of some
    // empty or zero value.
    EXPECT_FALSE(rows.clickedItemObjectID(*Req({}, false, session).link).has_value());

    // Disabled rows: a span with the caption, no id, no script of their own.
    fwSubmitLinkMulti off("P", "off", std::optional<std::string>("Off"), true);
    Req r;
    off.generateHtml(*r.link, "k");
    EXPECT_EQ(r.out(), flag("KVLM_P_off", false, "", '"') +
                           "<span class=\"zpv_a_style_disabled\">Off</span>\n");
    // Disabling between rows of one request applies to the rows after it.
    {
        fwSubmitLinkMulti sw("P", "sw", std::optional<std::string>("S"), false);
        Req q;
        sw.generateHtml(*q.link, "k1");
        // The row for k1 is already written and keeps its id, hence one id in the output, while k2
        // ends it as a plain span.
        sw.setEnabled(*q.link, false);
        sw.generateHtml(*q.link, "k2");
        EXPECT_EQ(publicIds(q.out(), "KVLM_P_sw").size(), 1u) << q.out();
        EXPECT_TRUE(q.out().ends_with("\n<span class=\"zpv_a_style_disabled\">S</span>\n"))
            << q.out();
    }

    // ImgTop puts the picture in a table row above the caption; height 0 leaves out that
    // attribute.
    fwSubmitLinkMultiWithImg img("P", "mi", cap("M"), "/m.png", std::nullopt, 5, 0,
                                 &fwLinkImgAlignType::ImgTop, false, cap("t"));
    Req ri({}, true);
    img.generateHtml(*ri.link, "k");
    const auto iid = publicIds(ri.out(), "KVLM_P_mi");
    // One row gives two ids here, since both the picture and the caption have an anchor that
    // assigns it.
    ASSERT_EQ(iid.size(), 2u);
    // Built from the first id but used for both anchors below, so the comparison also proves that
    // the two ids are equal.
    const std::string open = "<a href=\"javascript:document.Form1.KVLM_P_mi.value='" + iid[0] +
                             "';document.Form1.submit();\" class=\"zpv_a_style\">";
    EXPECT_EQ(ri.out(), flag("KVLM_P_mi", true, "", '"') + "<table><tr><td align=\"center\">" +
                            open + "<img src=\"/m.png\" border=\"0\" width=\"5\" title=\"t\" />" +
                            "</a></td></tr><tr><td align=\"center\">" + open +
                            "M</a></td></tr></table>\n");
}

// A plain fwSubmit has no flag field and is recognised by its caption, whereas fwSubmitImg uses
// the hidden field with T.
TEST(fwSubmit, GoldenMarkupAndClicked) {
    fwSubmit save("P", "sv", std::optional<std::string>("Save"), false);
    // The last two bytes are the UTF-8 form of U+00E9, expected in the markup as &#233; because
    // 0xE9 is 233. The slash is escaped too, as &#x2F;.
    fwSubmit odd("P", "sv", std::optional<std::string>("a/b \"c\" \xc3\xa9"), true);
    // The link comes from a temporary request, yet the class "mine" shows in the golden case,
    // which runs on another request.
    odd.setGlobalStyle(*Req().link, "mine");
    fwSubmit none("P", "sv", cap(nullptr), false);
    fwSubmitImg img("P", "im", "/i.png", 0, 9, cap("x > y"));
    fwSubmitImg plain("P", "im", "/i.png", 3, 0);
    plain.setOnClickCode("ok()");
    runGolden({
        {"fwSubmit",
         {},
         false,
         [&](fwBrowserLink& l) { save.generateHtml(l); },
         "<input type=\"submit\" name=\"KVSB_P_sv\" class=\"fwSubmitBtn\" value=\"Save\">\n"},
        {"fwSubmit escaped, disabled, xml, error",
         {},
         true,
         [&](fwBrowserLink& l) {
             // Registered under the address of the control, so the message appears with this
             // control's markup.
             l.registerError(&odd, "bad <x>");
             odd.generateHtml(l);
         },
         "<input type=\"submit\" name=\"KVSB_P_sv\" class=\"mine\" value=\"a&#x2F;b "
         "&quot;c&quot; &#233;\" disabled=\"disabled\" />" +
             kErrXml + "\n"},
        {"fwSubmit without caption",
         {},
         false,
         [&](fwBrowserLink& l) { none.generateHtml(l); },
         "<input type=\"submit\" name=\"KVSB_P_sv\" class=\"fwSubmitBtn\">\n"},
        {"fwSubmitImg: no line end, tooltip escaped",
         {},
         false,
         [&](fwBrowserLink& l) { img.generateHtml(l); },
         flag("KVSI_P_im", false, "F", '"') +
             "<a href=\"javascript:document.Form1.KVSI_P_im.value='T';document.Form1.submit();\">"
             "<img src=\"/i.png\" border=\"0\" height=\"9\" title=\"x &gt; y\"></a>"},
        {"fwSubmitImg code",
         {},
         true,
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         flag("KVSI_P_im", true, "F", '"') +
             "<a href=\"javascript:ok();document.Form1.KVSI_P_im.value='T';document.Form1.submit()"
             ";\"><img src=\"/i.png\" border=\"0\" width=\"3\" /></a>"},
    });
    // The browser posts the caption of the pressed button, so that is what clicked() compares,
    // ignoring case. "save" matches, a part such as "Sav" does not, and T has no special meaning
    // here.
    struct {
        const char* value;
        bool want;
    } posts[] = {{"Save", true}, {"save", true}, {"Sav", false}, {"T", false}};
    for (const auto& p : posts)
        EXPECT_EQ(save.clicked(*Req(Params{{"KVSB_P_sv", p.value}}).link), p.want) << p.value;
    EXPECT_FALSE(save.clicked(*Req().link));
    // Without a caption there is nothing to compare with, and even an empty posted value is no
    // click.
    EXPECT_FALSE(none.clicked(*Req(Params{{"KVSB_P_sv", ""}}).link));
    EXPECT_TRUE(img.clicked(*Req(Params{{"KVSI_P_im", "t"}}).link));
    EXPECT_FALSE(img.clicked(*Req(Params{{"KVSI_P_im", "F"}}).link));
}

// Puts two per-row controls on one page to check that their fields, ids and keys stay apart.
TEST(fwSubmitMulti, RowButtonsAndImagesGiveBackTheirKeys) {
    fwSubmitMulti del("P", "del", std::optional<std::string>("Delete"), false);
    fwSubmitImgMulti pick("P", "pk", "/p.png", true, 0, 0);
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    Req page({}, false, session);
    del.generateHtml(*page.link, "r1");
    del.generateHtml(*page.link, "r2");
    pick.generateHtml(*page.link, "x", "y");
    // Ids are picked by full control name, which separates the two controls although both wrote to
    // the same response.
    const auto ids = publicIds(page.out(), "KVBM_P_del");
    const auto pids = publicIds(page.out(), "KVIM_P_pk");
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(pids.size(), 1u);
    // Expected text for one row; it takes the id because that is the only part in which the two
    // Delete buttons differ.
    auto button = [](const std::string& id) {
        return "<input type=\"button\" class=\"fwSubmitMultiBtn\" "
               "onmousedown=\"document.Form1.KVBM_P_del.value='" +
               id + "';document.Form1.submit();\" value=\"Delete\">\n";
    };
    // Each control's flag field comes once, directly before its own first row: the one for del
    // before r1, the one for pick after both Delete buttons.
    EXPECT_EQ(page.out(), flag("KVBM_P_del", false, "", '"') + button(ids[0]) + button(ids[1]) +
                              flag("KVIM_P_pk", false, "", '"') +
                              "<a href=\"javascript:document.Form1.KVIM_P_pk.value='" + pids[0] +
                              "';document.Form1.submit();\"><img src=\"/p.png\" "
                              "border=\"0\"></a>\n");
    // The second id is posted to make sure that the row is really looked up, not just the first
    // key returned.
    EXPECT_EQ(del.clickedItemID(*Req(Params{{"KVBM_P_del", ids[1]}}, false, session).link), "r2");
    EXPECT_EQ(pick.clickedItemID(*Req(Params{{"KVIM_P_pk", pids[0]}}, false, session).link),
              "$x$y");
    // An empty value is what the field holds when no row was clicked, as the reset script sets it.
    EXPECT_EQ(del.clickedItemID(*Req(Params{{"KVBM_P_del", ""}}, false, session).link), "");
}

// Stands in for a real zone: it records the arguments of getFullHtml and returns a fixed text.
// Only the pointer is kept, so the text passed in must outlive the object; string literals do.
class Zone : public fwSubmitZone {
public:
    // Caption and tooltip contain characters that need escaping, so that seen shows whether they
    // arrive already escaped.
    Zone(const char* result) : fwSubmitZone("P", "z", cap("C&"), cap("T<")), gResult(result) {}
    OptText getFullHtml(fwBrowserLink&, const std::string& fullName, const std::string& caption,
                        const std::string& tooltip, bool disabled) override {
        // Overwritten on each call, so a test has to read it before it generates the zone again.
        seen = fullName + "|" + caption + "|" + tooltip + "|" + (disabled ? "d" : "e");
        // A null result becomes nullopt, which tells the control that there is nothing to show.
        return gResult ? OptText(gResult) : std::nullopt;
    }
    std::string seen;

private:
    const char* gResult;
};

TEST(fwSubmitZone, WrapsTheSubclassText) {
    // The text begins inside the opening anchor tag, after the href that the control writes, so
    // the subclass has to close the tag with its own ">". The control then adds the closing tag
    // and the line end.
    Zone zone("class=\"k\">Zone");
    Zone empty(nullptr);
    Req on;
    zone.generateHtml(*on.link);
    EXPECT_EQ(zone.seen, "KVSZ_P_z|C&amp;|T&lt;|e");
    EXPECT_EQ(on.out(), flag("KVSZ_P_z") +
                            "<a href=\"javascript:document.Form1.KVSZ_P_z.value='T';document."
                            "Form1.submit();\" class=\"k\">Zone</a>\n");
    auto s = std::make_shared<norvane::testsupport::FakeSession>();
    // When disabled, the anchor stays but loses its href, and the flag field is still written.
    zone.setEnabled(*Req({}, false, s).link, false);
    Req off({}, false, s);
    zone.generateHtml(*off.link);
    EXPECT_EQ(off.out(), flag("KVSZ_P_z") + "<a class=\"k\">Zone</a>\n");
    Req nothing;
    empty.generateHtml(*nothing.link);
    // With nullopt not even the flag field is written.
    EXPECT_EQ(nothing.out(), "");
    EXPECT_TRUE(zone.clicked(*Req(Params{{"KVSZ_P_z", "T"}}).link));
}

// Takes over the base constructors so that both ways of naming the page can be tried, and shows
// its arguments as the anchor text.
class PageZone : public fwSubmitZone {
public:
    using fwSubmitZone::fwSubmitZone;
    OptText getFullHtml(fwBrowserLink&, const std::string& fullName, const std::string& caption,
                        const std::string& tooltip, bool) override {
        // Starts with ">" because it adds no attributes; this explains the blank before ">" in the
        // expected markup.
        return ">" + fullName + "|" + caption + "|" + tooltip;
    }
};

// Checks that a control can take its page name from a page object or from a text, and that the
// name reaches the field, the script and the key lookup alike.
TEST(fwSubmitZone, PageAndTextConstructors) {
    shop::CartPage page;
    fwSubmitImgMulti pick(page, "pk", "/p.png", false, 2, 0);
    // The tooltip without text arrives as an empty string, so the zone text ends in "C|".
    PageZone byPage(page, "z", cap("C"), cap(nullptr));
    // Plain texts are escaped like captions: "a<b" becomes a&lt;b.
    PageZone byText("O", "z", OptText("a<b"), OptText("t"));
    EXPECT_EQ(pick.getFullName(), "KVIM_shop__CartPage_pk");
    EXPECT_EQ(byPage.getFullName(), "KVSZ_shop__CartPage_z");
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    Req r({}, false, session);
    pick.generateHtml(*r.link, "row");
    byPage.generateHtml(*r.link);
    byText.generateHtml(*r.link);
    const auto ids = publicIds(r.out(), "KVIM_shop__CartPage_pk");
    ASSERT_EQ(ids.size(), 1u);
    const std::string zoneHref = "<a href=\"javascript:document.Form1.";
    // The three controls appear in the order of the calls, each behind its own flag field.
    EXPECT_EQ(r.out(),
              flag("KVIM_shop__CartPage_pk", false, "", '"') +
                  "<a href=\"javascript:document.Form1.KVIM_shop__CartPage_pk.value='" + ids[0] +
                  "';document.Form1.submit();\"><img src=\"/p.png\" border=\"0\" "
                  "width=\"2\"></a>\n" +
                  flag("KVSZ_shop__CartPage_z") + zoneHref +
                  "KVSZ_shop__CartPage_z.value='T';document.Form1.submit();\" "
                  ">KVSZ_shop__CartPage_z|C|</a>\n" +
                  flag("KVSZ_O_z") + zoneHref +
                  "KVSZ_O_z.value='T';document.Form1.submit();\" >KVSZ_O_z|a&lt;b|t</a>\n");
    EXPECT_EQ(
        pick.clickedItemID(*Req(Params{{"KVIM_shop__CartPage_pk", ids[0]}}, false, session).link),
        "row");
}

// Captions with a text id show the session language's text; id 0 and plain-text captions stay.
TEST(fwCaption, ControlsShowTheSessionLanguage) {
    using qorvel::fw::vlanguage::EnVLanguage;
    using qorvel::fw::vlanguage::fwVLanguageComn;
    // Lines come in pairs: "~" with an id, then the text for it. So 7 is Hifz, 8 is "Tilmih <8>"
    // and 9 is Marbaa.
    qorvel::commons::StringList lines;
    for (const char* l : {"~7", "Hifz", "~8", "Tilmih <8>", "~9", "Marbaa"})
        lines.add(std::string(l));
    // The cache is set on the shared Arabic object and not on the session, so it would outlast
    // this test unless it is cleared at the end.
    EnVLanguage::Arabic.setCache(fwVLanguageComn::loadLinesToCache("ar.vlang", lines, 9));
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    // The choice of language is stored through the session; requests with another session still
    // get the English captions.
    fwVLanguageComn::setVLanguage(*Req({}, false, session).link, EnVLanguage::Arabic);
    auto c = [](int32_t id, const char* english) {
        return std::make_shared<fwCaption>(id, english);
    };

    fwSubmit save("P", "sv", c(7, "Save"), false);
    fwSubmitLink go("P", "go", c(7, "Save"), false, c(8, "Tip"));
    fwButton push("P", "b", c(7, "Save"), false);
    fwCheckBox box("P", "cb", c(9, "Box"));
    // Mixes an id 0 caption with a translated tooltip, to show that the two are resolved
    // independently.
    fwJavascriptLinkWithImg js("P", "j", c(0, "Zero ^"), false, "f()", "/i.png", std::nullopt, 0, 0,
                               &fwLinkImgAlignType::ImgLeft, c(8, "Tip"));
    PageZone translated("P", "tz", c(7, "Save"), c(8, "Tip"));
    // Same English word as id 7 but given as plain text, so it has to read Save in both languages.
    fwLink plain("P", "l", "Save", false);
    // Holds only fragments that must occur in the output; the full markup is checked by the other
    // tests.
    struct {
        const char* what;
        std::function<void(fwBrowserLink&)> act;
        std::vector<std::string> arabic, english;
    } cases[] = {
        {"submit",
         [&](fwBrowserLink& l) { save.generateHtml(l); },
         {"value=\"Hifz\""},
         {"value=\"Save\""}},
        {"submit link and tooltip",
         [&](fwBrowserLink& l) { go.generateHtml(l); },
         {"title=\"Tilmih &lt;8&gt;\">Hifz</a>"},
         {"title=\"Tip\">Save</a>"}},
        {"button",
         [&](fwBrowserLink& l) { push.generateHtml(l); },
         {"value=\"Hifz\""},
         {"value=\"Save\""}},
        {"check box", [&](fwBrowserLink& l) { box.generateHtml(l); }, {">Marbaa"}, {">Box"}},
        {"script link, id 0 caption and tooltip",
         [&](fwBrowserLink& l) { js.generateHtml(l); },
         {"Zero ^", "title=\"Tilmih &lt;8&gt;\""},
         {"Zero ^", "title=\"Tip\""}},
        {"zone",
         [&](fwBrowserLink& l) { translated.generateHtml(l); },
         {"|Hifz|Tilmih &lt;8&gt;</a>"},
         {"|Save|Tip</a>"}},
        {"plain link",
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         {">Save</a>"},
         {">Save</a>"}},
    };
    for (const auto& k : cases) {
        // Each control is generated for Arabic first and English second. A translation kept in the
        // control object would show up in the second output.
        Req ar({}, false, session), en;
        k.act(*ar.link);
        k.act(*en.link);
        for (const auto& want : k.arabic)
            EXPECT_NE(ar.out().find(want), std::string::npos) << k.what << ": " << ar.out();
        for (const auto& want : k.english)
            EXPECT_NE(en.out().find(want), std::string::npos) << k.what << ": " << en.out();
    }
    // A click is the caption of the posting request's language.
    EXPECT_TRUE(save.clicked(*Req(Params{{"KVSB_P_sv", "hifz"}}, false, session).link));
    // The session shows Hifz on this button, so the English caption is no match there.
    EXPECT_FALSE(save.clicked(*Req(Params{{"KVSB_P_sv", "Save"}}, false, session).link));
    EXPECT_TRUE(save.clicked(*Req(Params{{"KVSB_P_sv", "Save"}}).link));
    EXPECT_FALSE(save.clicked(*Req(Params{{"KVSB_P_sv", "Hifz"}}).link));
    // Has to stay at the end: later tests in the same process would otherwise find these texts in
    // the shared language object.
    EnVLanguage::Arabic.setCache(nullptr);
}

// Buttons with a flag field that do not submit the form by themselves. The golden cases show that
// an onclick attribute is written even without code.
TEST(fwButton, GoldenMarkupAndClicked) {
    fwButton plain("P", "b", std::optional<std::string>("Push & \"go\""), false);
    fwButton styled("P", "b", cap(nullptr), true);
    styled.setGlobalStyle(*Req().link, "s");
    styled.setOnClickCode("f()");
    // Uses the prefix KVSI, as fwSubmitImg does, so one of each with the same page and name would
    // use the same field.
    fwButtonImg img("P", "bi", "/b.png", 4, 0);
    img.setOnClickCode("c()");
    runGolden({
        {"button",
         {},
         false,
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         flag("KVBT_P_b") +
             "<input type=\"button\" class=\"fwSubmitBtn\" value=\"Push &amp; &quot;go&quot;\" "
             "onclick=\"\">\n"},
        {"styled, disabled, xml, error",
         {},
         true,
         [&](fwBrowserLink& l) {
             // Here the error goes with a button that is also disabled; its onclick code is still
             // written, with a semicolon added.
             l.registerError(&styled, "bad <x>");
             styled.generateHtml(l);
         },
         flag("KVBT_P_b", true) +
             "<input type=\"button\" class=\"s\" disabled=\"disabled\" onclick=\"f();\" />" +
             kErrXml + "\n"},
        {"image: no line end",
         {},
         false,
         [&](fwBrowserLink& l) { img.generateHtml(l); },
         flag("KVSI_P_bi", false, "F", '"') +
             "<img src=\"/b.png\" border=\"0\" width=\"4\" "
             "onclick=\"javascript:c();document.Form1.KVSI_P_bi.value='T';\">"},
    });
    EXPECT_TRUE(plain.clicked(*Req(Params{{"KVBT_P_b", "t"}}).link));
    EXPECT_FALSE(plain.clicked(*Req(Params{{"KVBT_P_b", "F"}}).link));
    EXPECT_FALSE(img.clicked(*Req().link));
}

// The texts of the selected options, in order of the lists.
std::vector<std::string> selectedTexts(const std::string& out) {
    // Depends on the exact start of a selected option, with selected ahead of value. An option
    // with value 5 and text "5" gives "5"; options that are not selected are skipped.
    std::vector<std::string> got;
    const std::string marker = "<option selected value=\"";
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        // The text begins two characters after the quote and bracket that end the opening tag, and
        // runs up to the closing tag.
        const size_t b = out.find("\">", at) + 2;
        got.push_back(out.substr(b, out.find("</option>", b) - b));
    }
    return got;
}

// Pins the shared dates clock to 15 June of a year, far enough from New Year that no time zone can
// change the year. The destructor also runs when an ASSERT leaves the test early. It sets the
// clock to null and not to an earlier one, so two of these must not be nested.
struct FixedYear {
    explicit FixedYear(int32_t year) {
        qc::setDatesClock(std::make_shared<qorvel::commons::qvManualClock>(
            qc::EncodeDate(year, 6, 15).getTime()));
    }
    ~FixedYear() { qc::setDatesClock(nullptr); }
};

TEST(fwDateLCBX, YearWindowsMarkupAndReadBack) {
    // Comes before the controls are built, as the expected year windows below are counted from
    // 2024.
    FixedYear in2024(2024);
    // Every window spans ten years: OnlyPast runs from 2015 to 2024, All from 2020 to 2029,
    // OnlyFuture from 2024 to 2033.
    struct {
        const fwDateLCBXShowYear& years;
        int32_t first;
    } windows[] = {{fwDateLCBXShowYear::OnlyPast, 2015},
                   {fwDateLCBXShowYear::All, 2020},
                   {fwDateLCBXShowYear::OnlyFuture, 2024}};
    for (const auto& w : windows) {
        fwDateLCBX d("P", "d", w.years);
        EXPECT_EQ(d.getStartYear(), w.first);
        // Entry 0 stands for no choice, so entry i is the first year plus i - 1, and entry 10 is
        // the first year plus 9.
        EXPECT_EQ(d.YearLCBX.gOptions[1], std::to_string(w.first));
        EXPECT_EQ(d.YearLCBX.gOptions[10], std::to_string(w.first + 9));
    }
    fwDateLCBX d("P", "d", fwDateLCBXShowYear::All);
    EXPECT_EQ(d.getFullName(), "KVDS_P_d");
    // The inner lists take the full name of the date control as their page part, which gives the
    // doubled prefix.
    EXPECT_EQ(d.DayLCBX.getFullName(), "KVLX_KVDS_P_d_DayLCBX");
    EXPECT_EQ(d.MonthLCBX.gOptions[9], "Sept");
    // 31 days plus the empty entry; a day's index is therefore the day itself, and the same holds
    // for months.
    EXPECT_EQ(d.DayLCBX.gOptions.size(), 32u);

    const std::string day = "KVLX_KVDS_P_d_DayLCBX", month = "KVLX_KVDS_P_d_MonthLCBX",
                      year = "KVLX_KVDS_P_d_YearLCBX";
    // Posted values are list indexes, not dates: year "2" means 2020 + 2 - 1 = 2021. Three empty
    // lists give trFalse, a valid choice trTrue, and a partial, absent or unreadable one trOther.
    // 31 February 2021 runs three days past the 28th and becomes 3 March. The largest int32 as
    // year index is outside the list, and adding the start year to it would overflow; trOther is
    // expected.
    struct {
        const char* what;
        Params params;
        const cusTrilian& want;
        std::optional<qc::Date> date;
    } reads[] = {
        {"first display", {}, cusTrilian::trOther, std::nullopt},
        {"all empty", {{day, "0"}, {month, "0"}, {year, "0"}}, cusTrilian::trFalse, std::nullopt},
        {"empty day only",
         {{day, "0"}, {month, "2"}, {year, "0"}},
         cusTrilian::trOther,
         std::nullopt},
        {"31 Feb 2021 carries over",
         {{day, "31"}, {month, "2"}, {year, "2"}},
         cusTrilian::trTrue,
         qc::EncodeDate(2021, 3, 3)},
        {"no month", {{day, "15"}, {month, "0"}, {year, "3"}}, cusTrilian::trOther, std::nullopt},
        {"not a number",
         {{day, "x"}, {month, "1"}, {year, "1"}},
         cusTrilian::trOther,
         std::nullopt},
        {"forged huge year",
         {{day, "1"}, {month, "1"}, {year, "2147483647"}},
         cusTrilian::trOther,
         std::nullopt},
    };
    for (const auto& r : reads) {
        ByRefDate out;
        // A value left over from before, to prove that getDate clears the output when it finds no
        // date.
        out.value = 42;
        Req q(r.params);
        // Compared by address, because the results are references to the shared cusTrilian
        // constants.
        EXPECT_EQ(&d.getDate(*q.link, out), &r.want) << r.what;
        EXPECT_EQ(out.value, r.date ? std::optional<int64_t>(r.date->getTime()) : std::nullopt)
            << r.what;
    }

    // setDate holds for the request; getDate reads it back; the error line comes last.
    Req set;
    d.setDate(*set.link, qc::EncodeDate(2020, 9, 5));
    ByRefDate out;
    EXPECT_EQ(&d.getDate(*set.link, out), &cusTrilian::trTrue);
    EXPECT_EQ(out.value, qc::EncodeDate(2020, 9, 5).getTime());
    set.link->registerError(&d, "bad <x>");
    d.generateHtml(*set.link);
    EXPECT_EQ(selectedTexts(set.out()), (std::vector<std::string>{"5", "Sept", "2020"}));
    const std::string o = set.out();
    // The extra 1 is for the line end behind the error text.
    EXPECT_EQ(o.substr(o.size() - kErr.size() - 1), kErr + "\n");
    // Four line ends in all, the last one being that after the error.
    EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 4);

    Req cleared(Params{{day, "3"}, {month, "3"}, {year, "3"}});
    // The null date overrides the posted indexes of 3, so no option may be selected.
    d.setDate(*cleared.link, qc::NullDate);
    d.generateHtml(*cleared.link);
    EXPECT_EQ(cleared.out().find("selected"), std::string::npos);
}

// Same scheme as the date control with two lists, where both the hour and the minute have to be
// chosen.
TEST(fwTimeLCBX, ListsMarkupAndReadBack) {
    fwTimeLCBX t("P", "t");
    EXPECT_EQ(t.HourLCBX.getFullName(), "KVLX_KVDS_P_t_HourLCBX");
    // The empty entry, the hours 1 to 23 at their own index, and midnight last at 24, because
    // index 0 is taken by the empty entry.
    ASSERT_EQ(t.HourLCBX.gOptions.size(), 25u);
    EXPECT_EQ(t.HourLCBX.gOptions[12], "12 Noon");
    EXPECT_EQ(t.HourLCBX.gOptions[24], "00 Midnight");
    EXPECT_EQ(t.HourLCBX.gOptions[1], "1");
    // The empty entry plus twelve steps of five minutes, so entry i means (i - 1) * 5: entry 2 is
    // 05 and entry 12 is 55.
    ASSERT_EQ(t.MinLCBX.gOptions.size(), 13u);
    EXPECT_EQ(t.MinLCBX.gOptions[1], "00");
    EXPECT_EQ(t.MinLCBX.gOptions[2], "05");
    EXPECT_EQ(t.MinLCBX.gOptions[12], "55");

    // Minutes are rounded down to a step, so 23:59 shows 55 and reads back as 23:55. Hour 0
    // selects the last entry.
    struct {
        int32_t h, m;
        std::vector<std::string> shown;
        qc::Date back;
    } sets[] = {{12, 0, {"12 Noon", "00"}, qc::EncodeTime(12, 0, 0, 0)},
                {0, 30, {"00 Midnight", "30"}, qc::EncodeTime(0, 30, 0, 0)},
                {23, 59, {"23", "55"}, qc::EncodeTime(23, 55, 0, 0)}};
    for (const auto& s : sets) {
        Req r;
        // The day and the 41 seconds are there to be dropped: what is read back is a bare time.
        t.setTime(*r.link, qc::EncodeDateTime(2024, 3, 5, s.h, s.m, 41));
        t.generateHtml(*r.link);
        EXPECT_EQ(selectedTexts(r.out()), s.shown) << s.h << ":" << s.m;
        ByRefDate out;
        EXPECT_EQ(&t.getDate(*r.link, out), &cusTrilian::trTrue);
        EXPECT_EQ(out.value, s.back.getTime());
    }
    const std::string hour = "KVLX_KVDS_P_t_HourLCBX", min = "KVLX_KVDS_P_t_MinLCBX";
    // Indexes again: hour "24" with minute "1" is 00:00. One empty list out of two gives trOther,
    // and trFalse needs both to be empty.
    struct {
        Params params;
        const cusTrilian& want;
    } reads[] = {{{}, cusTrilian::trOther},
                 {{{hour, "0"}, {min, "0"}}, cusTrilian::trFalse},
                 {{{hour, "0"}, {min, "4"}}, cusTrilian::trOther},
                 {{{hour, "5"}, {min, "0"}}, cusTrilian::trOther},
                 {{{hour, "24"}, {min, "1"}}, cusTrilian::trTrue}};
    for (const auto& r : reads) {
        ByRefDate out;
        Req q(r.params);
        EXPECT_EQ(&t.getDate(*q.link, out), &r.want);
        // Only the last row is trTrue, so midnight can be fixed here; another such row would need
        // an expected time of its own.
        if (&r.want == &cusTrilian::trTrue)
            EXPECT_EQ(out.value, qc::EncodeTime(0, 0, 0, 0).getTime());
        else
            EXPECT_FALSE(out.value.has_value());
    }
    Req cleared(Params{{hour, "3"}, {min, "3"}});
    // An absent time clears the lists even though the request posted a choice in both.
    t.setTime(*cleared.link, std::nullopt);
    t.generateHtml(*cleared.link);
    EXPECT_EQ(cleared.out().find("selected"), std::string::npos);
}

}  // namespace
