/*
 * Draws form components into fake responses and compares the exact markup, then posts values back
 * and reads them through the same components. A component holds only its definition: the posted
 * value, a value set by code and an error message belong to the browser link of one request, so
 * one component can serve many requests. Multi-row check boxes and dynamic lists also keep a table
 * in the session, written while one page is built and consulted by a later request. Where a bad
 * value should be reported, the tests capture the diagnostics and often count the lines as well.
 */
#include "ControlRequest.h"
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwException.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/vcomp/fwCheckBoxes.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwTextInputs.h"
#include "commons/qorvelSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace x::y {
// Stands in a named namespace because the page's qualified class name becomes part of the request
// names: x::y::OrderPage turns into x__y__OrderPage.
class OrderPage : public qorvel::fw::fwSystemPageTemplate {
public:
    OrderPage() : fwSystemPageTemplate("OrderPage", "Order") {}
    void onExit(qorvel::fw::fwBrowserLink&) override {}
    void onGenerate(qorvel::fw::fwBrowserLink&) override {}
};
}  // namespace x::y

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using norvane::testsupport::Golden;
using norvane::testsupport::Params;

// Fixes the page name, so a test gives just the posted parameters, the switch to XML-style markup
// and, where several requests must share state, a session.
struct Req : norvane::testsupport::ControlRequest {
    explicit Req(Params params = {}, bool wap = false,
                 std::shared_ptr<norvane::testsupport::FakeSession> session = nullptr)
        : ControlRequest("OrderPage", std::move(params), wap, std::move(session)) {}
};

// Each case lists a title, the posted parameters, the XML switch, the drawing callback and the
// exact output expected.
void runGolden(const std::vector<Golden>& cases) {
    norvane::testsupport::runGolden("OrderPage", cases);
}

// A request name is made of a type prefix, the owner and the component's own name. Both sides of a
// form exchange depend on it, so a changed prefix breaks drawing and reading alike.
TEST(fwComponent, RequestNamesOfBothFamilies) {
    x::y::OrderPage page;
    fwEdit byPage(page, "qty", std::nullopt, 0);
    fwEdit byOwner("Ord", "qty", std::nullopt, 0);
    // Owner of the page family: the class name made a script identifier.
    EXPECT_EQ(byPage.getFullName(), "KVEB_x__y__OrderPage_qty");
    EXPECT_EQ(byOwner.getFullName(), "KVEB_Ord_qty");
    // The names are copied into strings while the table is built, so the temporary components may
    // be gone by the time they are compared.
    struct {
        std::string name, want;
    } kinds[] = {
        {fwEditPassword("O", "n", std::nullopt, 0).getFullName(), "KVEP_O_n"},
        {fwMemo("O", "n", std::nullopt, 0, 0, false, false).getFullName(), "KVMO_O_n"},
        {fwHidden("O", "n", std::nullopt).getFullName(), "KVHB_O_n"},
        {fwVarPassback("O", "n").getFullName(), "KCVP_O_n"},
        {fwCheckBox("O", "n", "c").getFullName(), "KVCB_O_n"},
        {fwCheckBoxMulti("O", "n", "c").getFullName(), "KVCM_O_n"},
        {fwRadioButton("O", "n", "v", "c", false).getFullName(), "KVRB_O_n"},
        {fwRadioGroup(page, "n", "a", "b", "c").getFullName(), "KVRB_x__y__OrderPage_n"},
        {fwListBox("O", "n", {}, 1, false, false).getFullName(), "KVLB_O_n"},
        {fwLCBX("O", "n", {}, false).getFullName(), "KVLX_O_n"},
        {fwDynLCBX("O", "n", -1).getFullName(), "KVDL_O_n"},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(k.name, k.want);
    // A multi check box adds a suffix for each row to this name, so its parameters can't be found
    // by the full name alone.
    EXPECT_TRUE(fwCheckBoxMulti("O", "n", "c").isMultiNamedComponent());
    EXPECT_FALSE(fwCheckBox("O", "n", "c").isMultiNamedComponent());
}

// Four threads draw 1000 numbers each. The result must be one gapless run without repeats, which a
// lost update between threads would break.
TEST(fwInternalCommonPublicIDGenerator, CountsUpUnderConcurrency) {
    auto& g = fwInternalCommonPublicIDGenerator::getObj();
    EXPECT_EQ(&g, &fwInternalCommonPublicIDGenerator::getObj());
    // Taken before the threads start. The expected range first + 1 to first + 4000 holds only if
    // nothing else in the process draws a number meanwhile.
    const int32_t first = g.getNextID();
    // Each thread fills its own vector, so the generator is the only thing they share.
    std::vector<int32_t> got[4];
    std::vector<std::thread> ts;
    for (auto& v : got)
        ts.emplace_back([&g, &v] {
            for (int i = 0; i < 1000; ++i)
                v.push_back(g.getNextID());
        });
    // The vectors may be read only after every writer has finished.
    for (auto& t : ts)
        t.join();
    std::vector<int32_t> all;
    for (auto& v : got)
        all.insert(all.end(), v.begin(), v.end());
    // Sorting puts equal numbers side by side, which adjacent_find needs. With 4000 entries, the
    // right two ends and no equal neighbours, no number can be missing.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.front(), first + 1);
    EXPECT_EQ(all.back(), first + 4000);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Writes and reads one map from four threads at once, as parallel requests of one session may do.
TEST(fwMultiValueMap, SharedByRequestsOfOneSession) {
    fwMultiValueMap map;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&map, t] {
            for (int i = 0; i < 500; ++i) {
                // Thread t owns the keys from t * 1000 to t * 1000 + 499, so no entry is
                // overwritten and 4 * 500 = 2000 remain. The read that follows uses keys of thread
                // 0, so the other threads read where that one writes.
                map.put(t * 1000 + i, "k" + std::to_string(i));
                (void)map.get(i);
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(map.size(), 2000u);
    // 3499 is 3 * 1000 + 499, the last entry of the last thread. 999 falls in the gap between the
    // first two ranges.
    EXPECT_EQ(map.get(3499), "k499");
    EXPECT_EQ(map.get(999), std::nullopt);
}

// Text comes from the value passed to generateHtml if there is one, else from setText, else from
// the request, else from the default. An absent text leaves out the value attribute, while an
// empty one writes value="". Password fields write no value in any of these cases.
TEST(fwEdit, GoldenMarkup) {
    fwEdit e("P", "e", std::nullopt, 20, 5, true, false);
    // A size or maximum length of 0 leaves out the attribute.
    fwEdit plain("P", "e", std::nullopt, 0);
    // The default is UTF-8 for "d" and an e with acute accent. It must come out as one numeric
    // reference, &#233;, and not as one for each byte.
    fwEdit full("P", "e", "d\xC3\xA9", 3, 0, true, true);
    full.setOnKeyDownCode("kd()");
    full.setOnKeyUpCode("ku()");
    full.setGlobalCSSStyle("c1 c2");
    fwEditPassword pw("P", "p", std::nullopt, 20, 5, true, true);
    pw.setGlobalCSSStyle("s");
    fwEditPassword pwDefault("P", "p", "secret", 20);
    runGolden({
        {"html",
         {{"KVEB_P_e", "a<b"}},
         false,
         [&](fwBrowserLink& l) { e.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"a&lt;b\" size=\"20\" maxlength=\"5\" "
         "readonly>\n"},
        {"xml",
         {{"KVEB_P_e", "a<b"}},
         true,
         [&](fwBrowserLink& l) { e.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"a&lt;b\" size=\"20\" maxlength=\"5\" "
         "readonly=\"readonly\" />\n"},
        {"absent value",
         {},
         false,
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\">\n"},
        {"empty value",
         {{"KVEB_P_e", ""}},
         false,
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"\">\n"},
        {"quotes and non-ASCII",
         {{"KVEB_P_e", "\"x'/\xE2\x82\xAC"}},
         false,
         [&](fwBrowserLink& l) { plain.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"&quot;x&#x27;&#x2F;&#8364;\">\n"},
        {"every piece, default",
         {},
         false,
         [&](fwBrowserLink& l) { full.generateHtml(l); },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"d&#233;\" size=\"3\" readonly disabled "
         "onkeydown=\"kd()\" onkeyup=\"ku()\" class=\"c1 c2\">\n"},
        {"explicit value",
         {{"KVEB_P_e", "req"}},
         false,
         [&](fwBrowserLink& l) { plain.generateHtml(l, std::nullopt); },
         "<input type=\"text\" name=\"KVEB_P_e\">\n"},
        {"setText wins",
         {{"KVEB_P_e", "req"}},
         false,
         [&](fwBrowserLink& l) {
             // The set text replaces the posted "req" for this link only, so the later cases can
             // use the same component again.
             plain.setText(l, "set");
             plain.generateHtml(l);
         },
         "<input type=\"text\" name=\"KVEB_P_e\" value=\"set\">\n"},
        {"error tail html",
         {},
         false,
         [&](fwBrowserLink& l) {
             // The error is registered under the component's address, so it has to be the very
             // object that is drawn afterwards. The message is escaped and stands between the
             // field and the line end.
             l.registerError(&plain, "bad <x>");
             plain.generateHtml(l);
         },
         "<input type=\"text\" name=\"KVEB_P_e\"><br><font color=\"#FF0000\">bad "
         "&lt;x&gt;</font>\n"},
        {"error tail xml",
         {},
         true,
         [&](fwBrowserLink& l) {
             l.registerError(&plain, "bad");
             plain.generateHtml(l);
         },
         "<input type=\"text\" name=\"KVEB_P_e\" /><br /><font color=\"#FF0000\">bad</font>\n"},
        {"password: class before Readonly, also with XML",
         {},
         true,
         [&](fwBrowserLink& l) { pw.generateHtml(l); },
         "<input type=\"password\" name=\"KVEP_P_p\" size=\"20\" maxlength=\"5\" class=\"s\" "
         "Readonly Disabled />\n"},
        {"password: the posted value is not written back",
         {{"KVEP_P_p", "hunter2"}},
         false,
         [&](fwBrowserLink& l) { pw.generateHtml(l); },
         "<input type=\"password\" name=\"KVEP_P_p\" size=\"20\" maxlength=\"5\" class=\"s\" "
         "Readonly Disabled>\n"},
        {"password: neither the default nor a value passed in is written",
         {},
         false,
         [&](fwBrowserLink& l) {
             // Neither "secret" from the constructor nor "given" from the call may appear, so both
             // lines are equal.
             pwDefault.generateHtml(l);
             pwDefault.generateHtml(l, std::string("given"));
         },
         "<input type=\"password\" name=\"KVEP_P_p\" size=\"20\">\n"
         "<input type=\"password\" name=\"KVEP_P_p\" size=\"20\">\n"},
    });
}

// The maximum length of 5 cuts the text but not the number: "123456" reads as "12345" and yet as
// the integer 123456. The cut counts characters, not bytes, so six two-byte letters become five.
TEST(fwEdit, ReadsTextAndIntegers) {
    fwEdit e("P", "e", std::nullopt, 0, 5, false, false);
    // The integer -1 is also the answer for unreadable text, so only isValidInteger tells a posted
    // "-1" from "abcde". Blanks aren't trimmed, which makes " 12" invalid, and 99999999999 doesn't
    // fit 32 bits. The last column is the result when empty text is allowed.
    struct {
        std::optional<std::string> value;
        std::string text;
        int32_t asInt;
        bool valid, validEmpty;
    } cases[] = {
        {std::nullopt, "", -1, false, true},
        {"", "", -1, false, true},
        {"abcdefgh", "abcde", -1, false, false},
        {"123456", "12345", 123456, true, true},
        {"-1", "-1", -1, true, true},
        {"+7", "+7", 7, true, true},
        {" 12", " 12", -1, false, false},
        {"99999999999", "99999", -1, false, false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", -1, false, false},
    };
    for (const auto& c : cases) {
        Params p;
        if (c.value)
            p.push_back({"KVEB_P_e", *c.value});
        Req r(p);
        EXPECT_EQ(e.text(*r.link), c.text) << c.value.value_or("(absent)");
        EXPECT_EQ(e.textAsInteger(*r.link), c.asInt) << c.value.value_or("(absent)");
        EXPECT_EQ(e.isValidInteger(*r.link), c.valid) << c.value.value_or("(absent)");
        EXPECT_EQ(e.isValidInteger(*r.link, true), c.validEmpty) << c.value.value_or("(absent)");
    }
}

// A text area carries its text between the tags and writes both key attributes even when they are
// empty. A passback field ignores what was posted: it draws a fixed value and a script that clears
// it, so a value in the next request was set by script.
TEST(fwMemoHiddenPassback, GoldenMarkup) {
    fwMemo m("P", "m", std::nullopt, 4, 30, false, true);
    fwMemo keyed("P", "m", std::nullopt, 0, 0, true, false);
    // Given without a semicolon; the markup adds one.
    keyed.setOnKeyDownCode("doIt()");
    keyed.setGlobalCSSStyle("w");
    fwHidden h("P", "h", "d");
    fwVarPassback vp("P", "v");
    runGolden({
        {"memo without key code",
         {{"KVMO_P_m", "l1\nl2 <&>"}},
         false,
         [&](fwBrowserLink& l) { m.generateHtml(l); },
         "<textarea name=\"KVMO_P_m\" cols=\"30\" rows=\"4\" disabled onkeydown=\"\" "
         "onkeyup=\"\">l1\nl2 &lt;&amp;&gt;</textarea>\n"},
        {"memo with key code, xml",
         {},
         true,
         [&](fwBrowserLink& l) { keyed.generateHtml(l); },
         "<textarea name=\"KVMO_P_m\" class=\"w\" readonly=\"readonly\" onkeydown=\"doIt();\" "
         "onkeyup=\"\"></textarea>\n"},
        {"hidden default",
         {},
         false,
         [&](fwBrowserLink& l) { h.generateHtml(l); },
         "<input type=\"hidden\" name=\"KVHB_P_h\" value=\"d\">\n"},
        {"hidden setText",
         {{"KVHB_P_h", "posted"}},
         true,
         [&](fwBrowserLink& l) {
             // A set text wins over the posted one for hidden fields as well.
             h.setText(l, "7");
             h.generateHtml(l);
         },
         "<input type=\"hidden\" name=\"KVHB_P_h\" value=\"7\" />\n"},
        {"hidden absent explicit",
         {},
         false,
         [&](fwBrowserLink& l) { h.generateHtml(l, std::nullopt); },
         "<input type=\"hidden\" name=\"KVHB_P_h\">\n"},
        {"passback ignores the request",
         {{"KCVP_P_v", "old"}},
         false,
         [&](fwBrowserLink& l) { vp.generateHtml(l); },
         "<input type=\"hidden\" name=\"KCVP_P_v\" value=\"F\">\n<script language=\"javascript\">\n"
         "<!--\n   document.Form1.KCVP_P_v.value='';\n//-->\n</script>\n\n"},
        {"passback script value escaped",
         {},
         false,
         [&](fwBrowserLink& l) { vp.generateJavascriptCodeToSetValue(l, "a'</script>"); },
         "   document.Form1.KCVP_P_v.value='a\\'\\u003C/script\\u003E';\n\n"},
    });
    EXPECT_EQ(vp.getJavascriptName(), "document.Form1.KCVP_P_v.value");
    // Drawing ignores the posted value but reading must return it, since that is how the script's
    // value reaches the page.
    Req r(Params{{"KCVP_P_v", "set by script"}});
    EXPECT_EQ(vp.text(*r.link), "set by script");
    EXPECT_EQ(Req().link->getLinkParameter("KCVP_P_v"), std::nullopt);
}

// A box is checked when the posted value is "on" in any letter case. Browsers send nothing for an
// unchecked box, so an absent parameter means unchecked unless the default says otherwise.
TEST(fwCheckBox, GoldenMarkupAndState) {
    fwCheckBox box("P", "b", "Agree");
    box.setOnClickCode("f()");
    fwCheckBox byDefault("P", "d", "D <&>", true);
    // A missing caption object and a caption object without text are separate cases, and both must
    // draw the bare box.
    fwCheckBox noCaption("P", "n", fwCaptionPtr());
    fwCheckBox absentText("P", "n", std::make_shared<const fwCaption>(3, std::nullopt));
    runGolden({
        {"checked html",
         {{"KVCB_P_b", "on"}},
         false,
         [&](fwBrowserLink& l) { box.generateHtml(l); },
         "<input type=\"checkbox\" name=\"KVCB_P_b\" checked value=\"on\" "
         "onclick=\"f();\">Agree\n"},
        {"ON counts, xml",
         {{"KVCB_P_b", "ON"}},
         true,
         [&](fwBrowserLink& l) { box.generateHtml(l); },
         "<input type=\"checkbox\" name=\"KVCB_P_b\" checked=\"checked\" value=\"on\" "
         "onclick=\"f();\" />Agree\n"},
        {"unchecked",
         {},
         false,
         [&](fwBrowserLink& l) { box.generateHtml(l); },
         "<input type=\"checkbox\" name=\"KVCB_P_b\" value=\"on\" onclick=\"f();\">Agree\n"},
        {"default true wins over setChecked(false)",
         {},
         false,
         [&](fwBrowserLink& l) {
             // With a default of true, setChecked(false) doesn't change what is drawn. The flag
             // has to be passed to generateHtml, as the next case does.
             byDefault.setChecked(l, false);
             byDefault.generateHtml(l);
         },
         "<input type=\"checkbox\" name=\"KVCB_P_d\" checked value=\"on\">D &lt;&amp;&gt;\n"},
        {"explicit false",
         {},
         false,
         [&](fwBrowserLink& l) { byDefault.generateHtml(l, false); },
         "<input type=\"checkbox\" name=\"KVCB_P_d\" value=\"on\">D &lt;&amp;&gt;\n"},
        {"no caption, error tail",
         {},
         false,
         [&](fwBrowserLink& l) {
             l.registerError(&noCaption, "tick it");
             noCaption.generateHtml(l);
         },
         "<input type=\"checkbox\" name=\"KVCB_P_n\" value=\"on\"><br><font "
         "color=\"#FF0000\">tick it</font>\n"},
        {"caption without text",
         {},
         false,
         [&](fwBrowserLink& l) { absentText.generateHtml(l); },
         "<input type=\"checkbox\" name=\"KVCB_P_n\" value=\"on\">\n"},
    });
    Req r(Params{{"KVCB_P_b", "oN"}});
    EXPECT_TRUE(box.checked(*r.link));
    // Without such a default, the set state replaces the posted one in both directions.
    box.setChecked(*r.link, false);
    EXPECT_FALSE(box.checked(*r.link));
    box.setChecked(*r.link, true);
    EXPECT_TRUE(box.checked(*r.link));
    // Any other text counts as unchecked. The temporary request lives until the end of the full
    // expression, so its link stays valid during the call.
    EXPECT_FALSE(box.checked(*Req(Params{{"KVCB_P_b", "yes"}}).link));
}

// Buttons of a group share one request name and differ by value. Within a group the value is the
// position, so a button left out doesn't renumber the others.
TEST(fwRadio, GoldenMarkupAndIndex) {
    // The quote checks escaping of the value. The request posts it with a capital A and still
    // selects the button, so values are compared without regard to case.
    fwRadioButton a("P", "r", "a\"1", "A & B", false);
    // A button without a value can't be selected by the request, not even by an empty posted text.
    fwRadioButton noValue("P", "r", std::nullopt, "none", true);
    x::y::OrderPage page;
    // The middle caption is absent, so the group draws two buttons, with the values 0 and 2.
    fwRadioGroup g(page, "g", std::optional<std::string>("Yes"), std::nullopt,
                   std::optional<std::string>("No"));
    const std::string gn = "KVRB_x__y__OrderPage_g";
    runGolden({
        {"checked by request, escaped",
         {{"KVRB_P_r", "A\"1"}},
         false,
         [&](fwBrowserLink& l) { a.generateHtml(l); },
         "<input type=\"radio\" name=\"KVRB_P_r\" value=\"a&quot;1\" checked>A &amp; B\n"},
        {"no value never checked, xml",
         {{"KVRB_P_r", ""}},
         true,
         [&](fwBrowserLink& l) { noValue.generateHtml(l); },
         "<input type=\"radio\" name=\"KVRB_P_r\" disabled=\"disabled\" />none\n"},
        {"group, one line per button",
         {{gn, "2"}},
         false,
         [&](fwBrowserLink& l) { g.generateHtml(l); },
         "<input type=\"radio\" name=\"" + gn +
             "\" value=\"0\">Yes\n<input type=\"radio\" name=\"" + gn +
             "\" value=\"2\" checked>No\n"},
    });
    norvane::testsupport::DiagnosticsCapture diag;
    Req r(Params{{gn, "0"}});
    EXPECT_EQ(g.itemIndex(*r.link), 0);
    // Position 1 is in range but has no button, so the call is logged and the selection stays at
    // 0.
    g.setItemIndex(*r.link, 1);
    EXPECT_EQ(g.itemIndex(*r.link), 0);
    // Outside the range: logged with another message and ignored. The next call then moves the
    // selection to 2.
    g.setItemIndex(*r.link, 5);
    g.setItemIndex(*r.link, 2);
    EXPECT_EQ(g.itemIndex(*r.link), 2);
    // The children read the value that the group has set, because they use the same request name.
    EXPECT_TRUE(g.gChildRadioButtons[2]->checked(*r.link));
    EXPECT_FALSE(g.gChildRadioButtons[0]->checked(*r.link));
    // -1 is the regular way to clear the selection and isn't logged.
    g.setItemIndex(*r.link, -1);
    EXPECT_EQ(g.itemIndex(*r.link), -1);
    EXPECT_EQ(g.itemIndex(*Req(Params{{gn, "x"}}).link), -1);
    auto lines = diag.lines();
    // Exactly two reports, for positions 1 and 5. Neither clearing the group nor reading the
    // posted "x" adds one.
    ASSERT_EQ(lines.size(), 2u) << diag.text();
    EXPECT_NE(lines[0].find("INTERNALERROR:Button not found for index 1 in fwRadioGroup-" + gn),
              std::string::npos);
    EXPECT_NE(
        lines[1].find("INTERNALERROR:Value out of range in fwRadioGroup-" + gn + ".setItemIndex"),
        std::string::npos);
    a.setChecked(*r.link);
    EXPECT_TRUE(a.checked(*r.link));
}

// Each row's box gets a public number in its name, and a map in the session leads from that number
// back to the row key, so the keys don't appear in the markup. A request stores a fresh map with
// its first row, and from then on the numbers of the earlier page no longer resolve.
TEST(fwCheckBoxMulti, PublicIdsRowsAndSessionMap) {
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    fwCheckBoxMulti rows("P", "m", "Row");
    fwCheckBoxMulti other("P", "o", "Other", true);
    Req first({}, false, session);
    // Uses up one number, so the rows drawn next get base + 1 to base + 4.
    const int32_t base = fwInternalCommonPublicIDGenerator::getObj().getNextID();
    // Numbers come from one generator for all components: rows k1, k2 and k3 get 1, 3 and 4 after
    // the base, and the row of the other component gets 2.
    rows.generateHtml(*first.link, "k1");
    other.generateHtml(*first.link, "z1");
    // The flags after the row key are checked and then disabled, each for this row alone.
    rows.generateHtml(*first.link, "k2", true);
    rows.generateHtml(*first.link, "k3", false, true);
    auto id = [&](int n) { return std::to_string(base + n); };
    EXPECT_EQ(first.out(), "<input type=\"checkbox\" name=\"KVCM_P_m_V" + id(1) +
                               "\" value=\"on\">Row\n"
                               "<input type=\"checkbox\" name=\"KVCM_P_o_V" +
                               id(2) +
                               "\" Disabled value=\"on\">Other\n"
                               "<input type=\"checkbox\" name=\"KVCM_P_m_V" +
                               id(3) +
                               "\" value=\"on\" checked>Row\n"
                               "<input type=\"checkbox\" name=\"KVCM_P_m_V" +
                               id(4) + "\" Disabled value=\"on\">Row\n");
    // Drawing rows leaves a pending end object under the component's full name. The other
    // component, built with its last argument true, draws its row disabled and leaves none.
    auto* pending = first.link->findPendingEndObjectForComponent("KVCM_P_m");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(first.link->findPendingEndObjectForComponent("KVCM_P_o"), nullptr);
    // The cast must name exactly the stored shared pointer type, as any_cast throws for any other.
    // A missing map throws in at().
    auto mapOf = [&](const fwVisualComponentMulti& c) {
        return std::any_cast<std::shared_ptr<fwMultiValueMap>>(
            session->attrs.at(c.getSessionMapKey()));
    };
    // Each component has its own map, although their rows were drawn alternately.
    EXPECT_EQ(mapOf(rows)->size(), 3u);
    EXPECT_EQ(mapOf(other)->size(), 1u);

    {
        // This request has a session of its own, so its row doesn't replace the map that the next
        // step reads.
        Req xml({}, true);
        rows.generateHtml(*xml.link, "k", true, true);
        EXPECT_NE(xml.out().find("\" disabled=\"disabled\" value=\"on\" checked=\"checked\" />Row"),
                  std::string::npos)
            << xml.out();
    }

    norvane::testsupport::DiagnosticsCapture diag;
    // The next request posts rows 1 and 3, a forged id, a blank and a non-number.
    Req second(Params{{"KVCM_P_m_V" + id(3), "on"},
                      {"KVCM_P_m_V" + id(1), "on"},
                      {"KVCM_P_m_V999999", "on"},
                      {"KVCM_P_m_V abc", "on"}},
               false, session);
    // Results follow the posted order, which is why k2 comes before k1. Entries that can't be
    // resolved stay in the list as absent keys, so it has one element for each posted box.
    auto got = rows.checkedItemObjectIDs(*second.link);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "k2");
    EXPECT_EQ(got[1], "k1");
    EXPECT_EQ(got[2], std::nullopt);
    EXPECT_EQ(got[3], std::nullopt);
    EXPECT_NE(diag.text().find("INTERNALERROR:Invalid public value abc in object "
                               "qorvel::fw::vcomp::fwCheckBoxMulti"),
              std::string::npos)
        << diag.text();
    // Writing again replaces the map at its first row; so does another object of that name.
    {
        // Has the same owner and name as the first component and therefore the same session key.
        // Each object starts its own map, so the session ends up with the twin's single row.
        fwCheckBoxMulti twin("P", "m", "Twin");
        Req w({}, false, session);
        rows.generateHtml(*w.link, "a");
        twin.generateHtml(*w.link, "b");
        EXPECT_EQ(mapOf(rows)->size(), 1u);
    }
    // Interleaved requests of one session: a request's later rows go to the map its own first
    // row stored, never into the map of a request that started writing after it.
    {
        // The map of request b is the one left in the session. If row a2 went there too, its size
        // would be 2.
        Req a({}, false, session), b({}, false, session);
        rows.generateHtml(*a.link, "a1");
        rows.generateHtml(*b.link, "b1");
        rows.generateHtml(*a.link, "a2");
        EXPECT_EQ(mapOf(rows)->size(), 1u);
    }
    // The second request has only read so far, so this is its first row and starts a new map.
    rows.generateHtml(*second.link, "k9");
    EXPECT_EQ(mapOf(rows)->size(), 1u);
    // The number was valid on the first page, but its map has been replaced, so the row key comes
    // back as absent.
    Req third(Params{{"KVCM_P_m_V" + id(1), "on"}}, false, session);
    EXPECT_EQ(rows.checkedItemObjectIDs(*third.link),
              std::vector<std::optional<fwRowKey>>{std::nullopt});
}

// Lookups by text: trimming, signs, blanks, non-numbers.
class MultiProbe : public fwCheckBoxMulti {
public:
    using fwCheckBoxMulti::fwCheckBoxMulti;
    using fwCheckBoxMulti::generatePublicIDForObjectID;
    using fwCheckBoxMulti::getObjectIDForPublicID;
    using fwCheckBoxMulti::getObjectIDListForPublicIDList;
};

// Calls the lookups directly, without markup, to cover the texts a browser wouldn't normally post.
// Blank text and a missing map are ordinary and silent; text that isn't a number is reported.
TEST(fwCheckBoxMulti, LooksUpPublicIdTexts) {
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    MultiProbe probe("P", "q", "c");
    Req w({}, false, session);
    // Handing out the number also stores the row in the session's map, which the request below
    // then finds.
    const int32_t id = probe.generatePublicIDForObjectID(*w.link, "row");
    const std::string t = std::to_string(id);
    norvane::testsupport::DiagnosticsCapture diag;
    // A second request of the same session, so the lookup has to go through the session and not
    // through what the first link remembers.
    Req r({}, false, session);
    // Blanks around the number and a plus sign are accepted, as all three forms lead to the same
    // row.
    struct {
        std::optional<std::string> text;
        std::optional<fwRowKey> want;
    } cases[] = {{t, "row"},         {" " + t + " ", "row"}, {"+" + t, "row"},
                 {"", std::nullopt}, {"   ", std::nullopt},  {std::nullopt, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(probe.getObjectIDForPublicID(*r.link, c.text), c.want) << c.text.value_or("-");
    EXPECT_EQ(diag.text().find("INTERNALERROR"), std::string::npos) << "blank texts: no report";

    qorvel::commons::StringList list;
    list.add(t);
    list.add("x");
    // The same number twice must give two results: the list isn't reduced to distinct rows.
    list.add(t);
    auto got = probe.getObjectIDListForPublicIDList(*r.link, list);
    EXPECT_EQ(got, (std::vector<std::optional<fwRowKey>>{"row", std::nullopt, "row"}));
    EXPECT_NE(diag.text().find("Invalid public value x in object"), std::string::npos);
    // A forged value stays on its own log line.
    diag.clear();
    EXPECT_EQ(
        probe.getObjectIDForPublicID(*r.link, std::string("1\n[x] INTERNALERROR:forged\x1B[2J")),
        std::nullopt);
    EXPECT_EQ(diag.text().find("\n[x]"), std::string::npos) << diag.text();
    // The line break and the escape character must appear as the visible texts \n and \x1B, which
    // keeps one report on one line and the terminal unaffected.
    EXPECT_NE(
        diag.text().find("Invalid public value 1\\n[x] INTERNALERROR:forged\\x1B[2J in object"),
        std::string::npos)
        << diag.text();
    // No map in a fresh session: absent without a report.
    diag.clear();
    EXPECT_EQ(probe.getObjectIDForPublicID(*Req().link, t), std::nullopt);
    EXPECT_EQ(diag.text(), "");
}

// Drawing and reading treat the selection differently. Drawing falls back to the default when the
// posted text isn't a number, while itemIndex gives -1 for it and leaves the default out.
TEST(fwListBox, GoldenMarkupAndReadBack) {
    // Four visible rows with position 1 as the default, so a fallback to the default shows up as B
    // selected.
    fwListBox lb("P", "l", {"A", "B", "C"}, 4, false, 1, false);
    fwListBox multi("P", "l", {"a&b"}, 0, true, true);
    fwListBox empty("P", "l", {}, 2, false, false);
    // A is unselected in every case that uses this text, so only the part after it differs.
    const std::string abc = "<select name=\"KVLB_P_l\" size=\"4\"> <option value=\"0\">A</option>";
    // A posted -1 is a real answer, no selection, and so overrides the default. In multiple mode
    // the selected attribute stays bare even in XML-style markup.
    runGolden({
        {"default",
         {},
         false,
         [&](fwBrowserLink& l) { lb.generateHtml(l); },
         abc +
             " <option selected value=\"1\">B</option> <option value=\"2\">C</option> </select>\n"},
        {"request 2",
         {{"KVLB_P_l", "2"}},
         false,
         [&](fwBrowserLink& l) { lb.generateHtml(l); },
         abc +
             " <option value=\"1\">B</option> <option selected value=\"2\">C</option> </select>\n"},
        {"request -1 selects nothing",
         {{"KVLB_P_l", "-1"}},
         false,
         [&](fwBrowserLink& l) { lb.generateHtml(l); },
         abc + " <option value=\"1\">B</option> <option value=\"2\">C</option> </select>\n"},
        {"request x falls back",
         {{"KVLB_P_l", "x"}},
         false,
         [&](fwBrowserLink& l) { lb.generateHtml(l); },
         abc +
             " <option selected value=\"1\">B</option> <option value=\"2\">C</option> </select>\n"},
        {"multiple xml, bare selected",
         {{"KVLB_P_l", "0"}},
         true,
         [&](fwBrowserLink& l) { multi.generateHtml(l); },
         "<select name=\"KVLB_P_l\" size=\"0\" multiple=\"multiple\"> <option selected "
         "value=\"0\">a&amp;b</option> </select>\n"},
        {"empty with error",
         {},
         true,
         [&](fwBrowserLink& l) {
             // With no options the tags are still drawn, and the error follows the closing one.
             l.registerError(&empty, "pick");
             empty.generateHtml(l);
         },
         "<select name=\"KVLB_P_l\" size=\"2\"> </select><br /><font "
         "color=\"#FF0000\">pick</font>\n"},
    });
    norvane::testsupport::DiagnosticsCapture diag;
    // A posted 7 is returned as it is, although the list ends at 2; only the text lookup checks
    // the range. Callers that use the index themselves have to check it.
    struct {
        std::string value;
        int32_t index;
        std::string text;
    } reads[] = {{"2", 2, "C"}, {"x", -1, ""}, {"-1", -1, ""}, {"7", 7, ""}};
    for (const auto& c : reads) {
        Req r(Params{{"KVLB_P_l", c.value}});
        EXPECT_EQ(lb.itemIndex(*r.link), c.index) << c.value;
        EXPECT_EQ(lb.getSelectedItemText(*r.link), c.text) << c.value;
    }
    EXPECT_EQ(multi.getSelectedItemText(*Req(Params{{"KVLB_P_l", "0"}}).link), "a&b");
    auto lines = diag.lines();
    // Only position 7 is reported. -1 and unreadable text mean no selection and give the empty
    // text silently.
    ASSERT_EQ(lines.size(), 1u) << diag.text();
    EXPECT_NE(lines[0].find("INTERNALERROR:fwListBox.getSelectedItemText was out of range"),
              std::string::npos);
    Req r(Params{{"KVLB_P_l", "2"}});
    lb.setItemIndex(*r.link, 0);
    EXPECT_EQ(lb.itemIndex(*r.link), 0);
    // Negative positions are stored as no selection, so -3 reads back as -1.
    lb.setItemIndex(*r.link, -3);
    EXPECT_EQ(lb.itemIndex(*r.link), -1);
}

// The drop-down list follows the same rules for posted positions, but here the selected attribute
// is written in full in XML-style markup.
TEST(fwLCBX, GoldenMarkupAndReadBack) {
    fwLCBX lc("P", "s", {"x<y", "B", "C"}, 2, false);
    // Built without a default position, so no option is selected when nothing was posted.
    fwLCBX onChange("P", "s", {"A"}, false);
    onChange.setOnChangeCode("go()");
    fwLCBX empty("P", "s", {}, false);
    // Ends with a blank, and each option starts with one, hence the two blanks before the first
    // option.
    const std::string head = "<select name=\"KVLX_P_s\"> ";
    runGolden({
        {"default html",
         {},
         false,
         [&](fwBrowserLink& l) { lc.generateHtml(l); },
         head + " <option value=\"0\">x&lt;y</option> <option value=\"1\">B</option> <option "
                "selected value=\"2\">C</option> </select>\n"},
        {"wap selected and error",
         {{"KVLX_P_s", "1"}},
         true,
         [&](fwBrowserLink& l) {
             l.registerError(&lc, "e");
             lc.generateHtml(l);
         },
         head + " <option value=\"0\">x&lt;y</option> <option selected=\"selected\" "
                "value=\"1\">B</option> <option value=\"2\">C</option> </select><br /><font "
                "color=\"#FF0000\">e</font>\n"},
        {"-1 wins over the default",
         {{"KVLX_P_s", "-1"}},
         false,
         [&](fwBrowserLink& l) { lc.generateHtml(l); },
         head + " <option value=\"0\">x&lt;y</option> <option value=\"1\">B</option> <option "
                "value=\"2\">C</option> </select>\n"},
        {"setItemIndex -5 shows the default",
         {{"KVLX_P_s", "0"}},
         false,
         [&](fwBrowserLink& l) {
             // Unlike a posted -1, which shows nothing selected, setting a negative position drops
             // the posted choice and lets the default, position 2, show again.
             lc.setItemIndex(l, -5);
             lc.generateHtml(l);
         },
         head + " <option value=\"0\">x&lt;y</option> <option value=\"1\">B</option> <option "
                "selected value=\"2\">C</option> </select>\n"},
        {"onchange",
         {},
         false,
         [&](fwBrowserLink& l) { onChange.generateHtml(l); },
         "<select name=\"KVLX_P_s\" onchange=\"javascript:go();\">  <option "
         "value=\"0\">A</option> </select>\n"},
        {"empty",
         {},
         false,
         [&](fwBrowserLink& l) { empty.generateHtml(l); },
         "<select name=\"KVLX_P_s\">  </select>\n"},
    });
    norvane::testsupport::DiagnosticsCapture diag;
    // These reads must stay silent: a valid position, and text that isn't a number, which counts
    // as no selection.
    EXPECT_EQ(lc.getSelectedItemText(*Req(Params{{"KVLX_P_s", "0"}}).link), "x<y");
    EXPECT_EQ(lc.getSelectedItemText(*Req(Params{{"KVLX_P_s", "abc"}}).link), "");
    EXPECT_EQ(lc.itemIndex(*Req(Params{{"KVLX_P_s", "abc"}}).link), -1);
    EXPECT_EQ(diag.text(), "");
    // One past-the-end position for three calls. The index comes back unchecked, and the text and
    // id are empty.
    Req seven(Params{{"KVLX_P_s", "7"}});
    EXPECT_EQ(lc.itemIndex(*seven.link), 7);
    EXPECT_EQ(lc.getSelectedItemText(*seven.link), "");
    EXPECT_EQ(lc.getSelectedItemID(*seven.link), "");
    auto lines = diag.lines();
    // One report each for the text and the id. The id fails for another reason, as this list was
    // built without ids.
    ASSERT_EQ(lines.size(), 2u) << diag.text();
    EXPECT_NE(lines[0].find("fwLCBX.getSelectedItemText was out of range"), std::string::npos);
    EXPECT_NE(lines[1].find("fwLCBX.getSelectedItemID was called when gDBIDs was null"),
              std::string::npos);
}

// Captions, ids and additional infos share positions, so a value found in one list can be used to
// look up the others.
TEST(fwSelectionOptionsHolder, ListsStayParallel) {
    fwSelectionOptionsHolder h;
    // A missing caption or id is stored as empty text, which keeps the entry's position filled.
    h.addOption(std::nullopt, std::nullopt);
    h.addOption("T", "ABC", "info");
    h.addOption("U");
    EXPECT_EQ(h.length(), 3);
    EXPECT_EQ(h.size(), 3);
    EXPECT_EQ(h.getOptionTextForIndex(0), "");
    EXPECT_EQ(h.getDBIDForIndex(0), "");
    // Ids are matched without regard to case, so "abc" finds "ABC". -1 means not found.
    EXPECT_EQ(h.getIndexForDBID("abc"), 1);
    EXPECT_EQ(h.getIndexForDBID("nope"), -1);
    EXPECT_EQ(h.getIndexForAddInfo("info"), 1);
    // An absent info can be searched for as well, and the first entry without one wins: position
    // 0, although position 2 has none either.
    EXPECT_EQ(h.getIndexForAddInfo(std::nullopt), 0);
    EXPECT_EQ(h.getAddInfoForIndex(1), "info");
    // The list is handed out by reference, so an entry added to it counts in length() at once.
    h.getOptionsList().add("V");
    EXPECT_EQ(h.length(), 4);
    // Reading beyond the ids throws and doesn't return an empty text.
    EXPECT_THROW((void)h.getDBIDForIndex(9), std::exception);
}

// The options live in the session and not in the component, so one component can show other
// options to each user. Without a table, drawing and the id methods throw, whereas reading the
// text gives the empty text.
TEST(fwDynLCBX, TableInSessionMarkupAndReadBack) {
    auto session = std::make_shared<norvane::testsupport::FakeSession>();
    fwDynLCBX dl("P", "d", 0);
    {
        Req r({}, false, session);
        EXPECT_THROW(dl.generateHtml(*r.link), fwObjectNotFoundException);
        // The table is looked up before anything is written, so a failed call leaves no
        // half-finished tag in the page.
        EXPECT_EQ(r.out(), "");
        EXPECT_EQ(dl.getSelectedItemText(*r.link), "");
        try {
            (void)dl.getSelectedItemID(*r.link);
            ADD_FAILURE();
        } catch (const fwObjectNotFoundException& e) {
            EXPECT_STREQ(e.what(), "Object not found in fwDynLCBX.generateHtml");
        }
        EXPECT_THROW(dl.setSelectedItemID(*r.link, "x"), fwObjectNotFoundException);
        // An empty table counts as present and draws a list without options.
        auto t = std::make_shared<fwSelectionOptionsHolder>();
        dl.setOptions(*r.link, t);
        dl.generateHtml(*r.link);
        EXPECT_EQ(r.out(), "<select name=\"KVDL_P_d\"> </select>\n");
    }
    // The session key is built from the component's full request name, so two components with the
    // same owner and name would use the same table.
    EXPECT_TRUE(session->attrs.count("KCOH_KVDL_P_d_gOptionsOH"));
    // Puts a value of another type under that key, to show that this is reported apart from a
    // missing table.
    session->attrs["KCOH_KVDL_P_d_gOptionsOH"] = std::string("wrong");
    try {
        Req r({}, false, session);
        dl.setSelectedAddInfo(*r.link, std::nullopt);
        ADD_FAILURE();
    } catch (const fwObjectNotFoundException& e) {
        // rfind with start position 0 tests whether the message begins with this text; what
        // follows the colon isn't checked.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Incorrect object type found in fwDynLCBX.setSelectedAddInfo:", 0),
                  0u)
            << e.what();
    }
    // Replaces the wrong value in the same session. The two entries differ in info: the first has
    // none and the second has "more".
    auto t = std::make_shared<fwSelectionOptionsHolder>();
    t->addOption("\xC3\xA9t\xC3\xA9", "ID1", std::nullopt);
    t->addOption("b<c", "Id2", "more");
    Req r1(Params{{"KVDL_P_d", "1"}}, true, session);
    dl.setOptions(*r1.link, t);
    // The code is given with the request and not to the shared component. It is written as it
    // stands, without an added semicolon.
    dl.setOnChangeFunctionCode(*r1.link, "chg()");
    dl.generateHtml(*r1.link);
    EXPECT_EQ(r1.out(),
              "<select name=\"KVDL_P_d\" onchange=\"javascript:chg()\"> <option "
              "value=\"0\">&#233;t&#233;</option> <option selected=\"selected\" "
              "value=\"1\">b&lt;c</option> </select>\n");
    EXPECT_EQ(dl.getSelectedItemText(*r1.link), "b<c");
    EXPECT_EQ(dl.getSelectedItemID(*r1.link), "Id2");
    EXPECT_EQ(dl.getSelectedItemAddInfo(*r1.link), "more");
    // Matches "ID1" without regard to case and moves the selection from the posted 1 to 0.
    dl.setSelectedItemID(*r1.link, "id1");
    EXPECT_EQ(dl.itemIndex(*r1.link), 0);
    // An unknown id leaves the selection where it was.
    dl.setSelectedItemID(*r1.link, "unknown");
    EXPECT_EQ(dl.itemIndex(*r1.link), 0);
    dl.setSelectedAddInfo(*r1.link, "more");
    EXPECT_EQ(dl.itemIndex(*r1.link), 1);
    // Selects the entry that has no info, position 0.
    dl.setSelectedAddInfo(*r1.link, std::nullopt);
    EXPECT_EQ(dl.itemIndex(*r1.link), 0);
    // Empty code removes the handler, so the next request of this session draws no onchange
    // attribute.
    dl.setOnChangeFunctionCode(*r1.link, "");

    norvane::testsupport::DiagnosticsCapture diag;
    // Position 2 is just past a table of two entries. Drawing selects nothing, not even the
    // default 0, and the three reads below give empty or absent results.
    Req r2(Params{{"KVDL_P_d", "2"}}, false, session);
    dl.generateHtml(*r2.link);
    EXPECT_EQ(r2.out(),
              "<select name=\"KVDL_P_d\"> <option value=\"0\">&#233;t&#233;</option> "
              "<option value=\"1\">b&lt;c</option> </select>\n");
    EXPECT_EQ(dl.getSelectedItemText(*r2.link), "");
    EXPECT_EQ(dl.getSelectedItemID(*r2.link), "");
    EXPECT_EQ(dl.getSelectedItemAddInfo(*r2.link), std::nullopt);
    auto lines = diag.lines();
    // One report for each of the three reads; drawing the list with that position added none.
    ASSERT_EQ(lines.size(), 3u) << diag.text();
    EXPECT_NE(lines[2].find("fwLCBX.getSelectedItemAddInfo was out of range"), std::string::npos);
    // Another user's session has its own table.
    EXPECT_THROW(dl.generateHtml(*Req().link), fwObjectNotFoundException);
}

}  // namespace
