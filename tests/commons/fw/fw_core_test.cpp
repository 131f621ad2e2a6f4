/*
 * Tests the core of a web page framework against fake requests and responses. A fwBrowserLink
 * wraps one request and response. It takes in the parameters, cookies and session, collects what
 * the page sets or registers, and writes the output. Pages declare their components, and those
 * names decide which request parameters are carried on as hidden fields and which are left for the
 * component to write. Settings, the debug switch and the trace switch are shared by the whole
 * process, so tests that change them should leave them as others expect them.
 */
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"
#include "support/TempDir.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwComn.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/fwOrderedFormParser.h"
#include "commons/fw/fwPageInternalError.h"
#include "commons/fw/fwRequestBuffer.h"
#include "commons/fw/fwServletStartupCoordinator.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

namespace {

using namespace qorvel::fw;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using Params = std::vector<std::pair<std::string, std::string>>;

// No settings file: each test sees only its own diagnostic lines, whichever runs first.
const bool kSettingsWithoutFile = [] {
    // Runs while static objects are initialised, and so before the first test. The bool exists
    // just to give the lambda a variable to initialise.
    norvane::testsupport::freshSettings();
    fwSettings::initByApp(false, std::nullopt);
    (void)fwSettings::getObj();
    return true;
}();

// A component reduced to what the framework asks of it here: its full name, and whether its
// request parameters carry a row suffix.
class Field : public fwPageComponent {
public:
    Field(std::string name, bool multi = false) : name_(std::move(name)), multi_(multi) {}
    std::string getFullName() const override { return name_; }
    bool isMultiNamedComponent() const override { return multi_; }

private:
    std::string name_;
    bool multi_;
};

// A page holding one text field and a multi-row field; records onExit calls.
class TestPage : public fwSystemPageTemplate {
public:
    // The title contains markup characters, so that a test can see it escaped in the page.
    TestPage() : fwSystemPageTemplate("TestPage", "Test <page>") {
        declareComponent(text);
        declareComponent(rows);
        declareComponent(text);  // held twice: registered once
    }
    // Writes a mark before it registers the error, so the output shows that the exit ran first and
    // the page came after it.
    void onExit(fwBrowserLink& link) override {
        link.println("exit");
        if (failExit)
            link.registerError(&text, "bad");
    }
    // The hidden fields come between header and footer, which puts them inside the form that the
    // header opens.
    void onGenerate(fwBrowserLink& link) override {
        printHtmlPageHeader(link, *this, getTitle(), false);
        printPassthroughHiddens(link);
        printHtmlPageFooter(link);
    }
    // The full names are the ones the tests use as request parameters, so changing them changes
    // what counts as written by a component.
    Field text{"KVEB_TestPage_text"};
    Field rows{"KVCM_TestPage_rows", true};
    // Switched between two exits of the same page, to run it with and without an error.
    bool failExit = false;
};

// The text is cut at "&" and "=" before it is decoded, so "a%3Db=c%26d" gives the name "a=b" and
// the value "c&d". An empty piece between two "&" is skipped, but "=v" counts as a field with an
// empty name.
TEST(fwOrderedFormParser, DecodesInOrder) {
    struct Case {
        std::string text;
        Params want;
    } cases[] = {
        {"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        {"x=%C3%A9+%F0%9F%98%80", {{"x", "é 😀"}}},
        {"flag&&=v&k=", {{"flag", ""}, {"", "v"}, {"k", ""}}},
        {"p=100%&q=%zz%4", {{"p", "100%"}, {"q", "%zz%4"}}},
        {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"a%3Db=c%26d", {{"a=b", "c&d"}}},
        {"", {}},
    };
    // An incomplete or wrong escape stays as it is: "100%" remains "100%". Bytes that aren't UTF-8
    // each become U+FFFD, so %FF%C3 gives two of them.
    for (const auto& c : cases) {
        std::vector<fwFormField> out;
        fwOrderedFormParser::parse(c.text, out);
        EXPECT_EQ(out, c.want) << c.text;
    }
}

TEST(fwRequestBuffer, LookupsAreExactAndFirstWins) {
    FakeRequest req({{"Name", "1"}, {"name", "2"}, {"name", "3"}, {"e", ""}});
    fwRequestBuffer buf(&req);
    EXPECT_EQ(buf.getParameter("Name"), "1");
    EXPECT_EQ(buf.getParameter("name"), "2");
    // Both values of "name" are kept, in order, while the single lookup answers with the first,
    // "2".
    EXPECT_EQ(buf.getParameterValues("name")->size(), 2u);
    // Case matters here: an unknown name gives nullopt for the single value and a null pointer for
    // the list.
    EXPECT_EQ(buf.getParameter("NAME"), std::nullopt);
    EXPECT_EQ(buf.getParameterValues("NAME"), nullptr);
    // A repeated name is listed once, at its first place. Asking beyond the last name throws.
    auto names = buf.getParameterNames();
    std::vector<std::string> seen;
    while (names.hasMoreElements())
        seen.push_back(names.nextElement());
    EXPECT_EQ(seen, (std::vector<std::string>{"Name", "name", "e"}));
    EXPECT_THROW(names.nextElement(), std::out_of_range);

    // The index grows while items are added; the first item of a name keeps answering.
    fwRequestBuffer grown;
    // 1,000 items share 300 names. "n5" is added with 5, 305, 605 and 905, and must go on
    // answering 5.
    for (int i = 0; i < 1000; ++i)
        grown.addItem({"n" + std::to_string(i % 300), std::vector<std::string>{std::to_string(i)}});
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(grown.getParameter("n" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(grown.getParameter("n300"), std::nullopt);

    FakeRequest none;
    // A request that offers no names gives an empty buffer instead of failing.
    none.noNames = true;
    fwRequestBuffer empty(&none);
    EXPECT_FALSE(empty.getParameterNames().hasMoreElements());
    EXPECT_EQ(empty.getParameter("x"), std::nullopt);
}

TEST(fwLinkSettedParameterHolder, ReplacesIgnoringCaseAndDumps) {
    norvane::testsupport::DiagnosticsCapture diag;
    // The dump goes out as debug lines, which this switch turns on. It is turned off again at the
    // end because the settings object is shared with the other tests.
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = true;
    fwLinkSettedParameterHolder h;
    EXPECT_EQ(h.getNumberOfParameters(), 0);
    h.addParameter("A", "1");
    h.addParameter("a", "2");
    EXPECT_EQ(h.getNumberOfParameters(), 1);
    // The second call replaces the value but keeps the first spelling of the name, so "A" now has
    // the value "2".
    EXPECT_EQ(h.getParameterName(0), "A");
    EXPECT_EQ(h.getParameterValue("a"), "2");
    h.addParameter("n", std::nullopt);
    // A parameter with a null value still exists. Its object tells it apart from a name that was
    // never set.
    EXPECT_NE(h.getParameterObjectForName("N"), nullptr);
    EXPECT_EQ(h.getParameterValue("N"), std::nullopt);
    // The returned text is empty; the dump itself is in the diagnostics.
    EXPECT_EQ(h.debugDump(), "");
    std::string t = diag.text();
    EXPECT_NE(t.find("DEBUG:fwLinkSettedParameter:"), std::string::npos) << t;
    EXPECT_NE(t.find("DEBUG:Item 0-Object with Name 'A' and value '2'"), std::string::npos);
    EXPECT_NE(t.find("DEBUG:End of dump"), std::string::npos);
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = false;
}

// A single component claims its exact name, ignoring case. A multi-row component claims names that
// begin with its own name and "_V", with case respected, and doesn't claim the bare name.
TEST(fwLinkComponentGeneratedParamHolder, ClaimsExactAndRowNames) {
    fwLinkComponentGeneratedParamHolder h;
    h.registerComponentGenerateForParam("KVEB_total", false);
    // The same name in another case adds no entry, and the first flag stays. "KVEB_TOTAL_V1" is
    // therefore not claimed at the end, although this call says multi-row.
    h.registerComponentGenerateForParam("kveb_TOTAL", true);
    h.registerComponentGenerateForParam("KVCM_rows", true);
    EXPECT_EQ(h.entries().size(), 2u);
    struct {
        const char* name;
        bool claimed;
    } cases[] = {{"KVEB_Total", true},     {"KVCM_rows_V17", true}, {"KVCM_rows_V", true},
                 {"kvcm_rows_V17", false}, {"KVCM_rows", false},    {"other", false}};
    for (const auto& c : cases)
        EXPECT_EQ(h.wasComponentGenerated(c.name), c.claimed) << c.name;
    // Names beyond ASCII compare with Unicode case.
    h.registerComponentGenerateForParam("KVEB_\xC3\x89t\xC3\xA9", false);
    // Differs from the line above in case alone, also in the accented letters, so the count goes
    // from 2 to 3 and not to 4.
    h.registerComponentGenerateForParam("kveb_\xC3\xA9T\xC3\x89", false);
    EXPECT_EQ(h.entries().size(), 3u);
    EXPECT_TRUE(h.wasComponentGenerated("kveb_\xC3\xA9t\xC3\xA9"));
    // An entry made before the others is still found after the list has grown.
    EXPECT_TRUE(h.wasComponentGenerated("KVEB_TOTAL"));
    EXPECT_FALSE(h.wasComponentGenerated("KVEB_TOTAL_V1"));
}

TEST(fwLinkComponentGeneratedParamHolder, ANameObjectRegisteredAgainCountsByItsText) {
    fwLinkComponentGeneratedParamHolder h;
    std::string name = "KVEB_first";
    h.registerComponentGenerateForParam(name, false);
    // The same object with the same text adds nothing.
    h.registerComponentGenerateForParam(name, false);
    EXPECT_EQ(h.entries().size(), 1u);
    // The same object holding another name is another entry; its earlier name stays claimed.
    name = "KVEB_second";
    h.registerComponentGenerateForParam(name, false);
    name = "kveb_FIRST";
    // The variable now holds the first name again in another case, so there are still two entries.
    h.registerComponentGenerateForParam(name, false);
    ASSERT_EQ(h.entries().size(), 2u);
    // The variable has changed since this entry was made, so the entry must hold its own text.
    EXPECT_EQ(h.entries()[1].gComponentFullName, "KVEB_second");
    EXPECT_TRUE(h.wasComponentGenerated("kveb_second"));
    EXPECT_TRUE(h.wasComponentGenerated("KVEB_FIRST"));
}

// Long names and 500 entries make sure that neither growth of the list nor reuse of the caller's
// string disturbs what was registered.
TEST(fwLinkComponentGeneratedParamHolder, EveryNameStaysClaimedAsTheListGrows) {
    fwLinkComponentGeneratedParamHolder h;
    std::string name;
    for (int i = 0; i < 500; ++i) {
        name = "KVEB_a_rather_long_component_name_" + std::to_string(i);
        // Every seventh name, beginning with 0, is multi-row. For 7 the row name is claimed and
        // the upper-case name isn't; for 8 it is the other way round.
        h.registerComponentGenerateForParam(name, i % 7 == 0);
    }
    // Overwrites the caller's string before the checks, so an entry that merely pointed at it
    // would now read "xxx".
    name.assign(40, 'x');
    ASSERT_EQ(h.entries().size(), 500u);
    for (int i = 0; i < 500; ++i) {
        const std::string upper = "KVEB_A_RATHER_LONG_COMPONENT_NAME_" + std::to_string(i);
        EXPECT_EQ(h.wasComponentGenerated(upper), i % 7 != 0) << i;
        const std::string row = "KVEB_a_rather_long_component_name_" + std::to_string(i) + "_V1";
        EXPECT_EQ(h.wasComponentGenerated(row), i % 7 == 0) << i;
    }
}

TEST(fwValidationErrorList, FirstErrorOfTheSameObject) {
    // Two fields with the same name: errors belong to the object and not to the name, so a2 has
    // none.
    Field a("a"), a2("a");
    fwValidationErrorList l;
    EXPECT_FALSE(l.validationErrorsPresent());
    l.registerError(&a, "one");
    l.registerError(&a, "two");
    // An error without a component is allowed, but it can't be found by asking for a null
    // component.
    l.registerError(nullptr, "none");
    EXPECT_TRUE(l.validationErrorsPresent());
    EXPECT_EQ(l.getErrorObjectForComponent(&a)->gErrorMessage, "one");
    EXPECT_EQ(l.getErrorObjectForComponent(&a2), nullptr);
    EXPECT_EQ(l.getErrorObjectForComponent(nullptr), nullptr);
    // Three registrations fill indexes 0 to 2 at most, so 3 lies beyond the end.
    EXPECT_THROW((void)l.getErrorObject(3), std::out_of_range);
}

TEST(fwBrowserLink, LinkParameters) {
    FakeRequest req({{"abc", "x"},
                     {"u", "&#1575;"},
                     {"KVCM_x_V12", "on"},
                     {"KVCM_x_V", "on"},
                     {"KVCM_y_V3", "on"}});
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    // Request parameters are looked up with exact case, so "abc" isn't found as "ABC".
    EXPECT_EQ(link.getLinkParameter("ABC"), std::nullopt);
    // A character reference in a request value is decoded: 1575 is U+0627, in UTF-8 the bytes D8
    // A7.
    EXPECT_EQ(link.getLinkParameter("u"), "\xD8\xA7");
    link.setLinkParameter("Abc", "&#1575;");
    // A parameter set by the program is found in any case, and its value is returned as it was
    // set, with no decoding.
    EXPECT_EQ(link.getLinkParameter("ABC"), "&#1575;");
    link.setLinkParameter("u", std::nullopt);
    // Setting null hides the value that the request brought.
    EXPECT_EQ(link.getLinkParameter("u"), std::nullopt);
    // Returns what follows "_V" for each matching parameter, in request order. An empty suffix
    // counts too, and "KVCM_y_V3" belongs to another component.
    auto multi = link.getLinkParametersForNamedMulti("KVCM_x");
    ASSERT_EQ(multi.count(), 2);
    EXPECT_EQ(multi.item(0), "12");
    EXPECT_EQ(multi.item(1), "");
}

TEST(fwBrowserLink, UngeneratedParamsAndPassThrough) {
    // The markup type decides how the tag ends: ">" for Html and " />" for Wap.
    struct Case {
        Params params;
        const EnPageMarkupType* markup;
        std::vector<std::string> hiddens;
    } cases[] = {
        {{{"to", "x"}, {"TO", "x"}, {"from", "y"}, {"keep", "1"}},
         &EnPageMarkupType::Html,
         {"<input type=\"hidden\" name=\"keep\" value=\"1\">"}},
        {{{"KVCM_a", "on"}, {"KVCM_b", "off"}, {"kvcm_c", "off"}},
         &EnPageMarkupType::Wap,
         {"<input type=\"hidden\" name=\"KVCM_a\" value=\"on\" />",
          "<input type=\"hidden\" name=\"kvcm_c\" value=\"off\" />"}},
        {{{"q", "a\"b\xC3\xA9"}, {"x_fwSystemPageTemplate_y", "1"}},
         &EnPageMarkupType::Html,
         {"<input type=\"hidden\" name=\"q\" value=\"a&quot;b&#233;\">"}},
        {{{"KVEB_TestPage_text", "mine"},
          {"KVCM_TestPage_rows_V1", "on"},
          {"KVEP_pw", "s"},
          {"kvep_other", "s"}},
         &EnPageMarkupType::Html,
         {}},
    };
    TestPage page;
    // Framework names such as "to" and "from" are dropped in any case. A "KVCM_" parameter stays
    // when its value is "on", while the lower-case "kvcm_c" isn't treated as one and stays with
    // "off". The last case leaves nothing: the page's own components claim two names, and the
    // "KVEP_" names are dropped in either case although no component claims them.
    for (const auto& c : cases) {
        FakeRequest req(c.params);
        // The session holds a pointer to the markup type, so the stored type must be exactly this
        // pointer for the link to accept it.
        req.session->attrs["FW_PAGEMARKUPTYPE"] = std::any(c.markup);
        FakeResponse res;
        fwBrowserLink link(&req, &res, false, "TestPage");
        page.printPassthroughHiddens(link);
        std::string want;
        for (const auto& h : c.hiddens)
            want += h + "\n";
        EXPECT_EQ(res.text(), want);
    }
    // Set parameters are passed on too, once, unless a component generated them.
    FakeRequest req(Params{{"keep", "1"}});
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "TestPage");
    // "KEEP" matches the request's "keep" ignoring case, so the name is passed on once, in the
    // spelling of the request.
    link.setLinkParameter("KEEP", "2");
    link.setLinkParameter("added", "3");
    // Claimed by the page's text component, so it isn't listed although it was set by hand.
    link.setLinkParameter("KVEB_TestPage_text", "4");
    auto names = link.getUngeneratedParams(page);
    // Names from the request come first, then those that were set, joined by CR LF.
    EXPECT_EQ(names.asString(), "keep\r\nadded");
}

TEST(fwBrowserLink, SnapshotSessionAndMarkup) {
    norvane::testsupport::DiagnosticsCapture diag;
    FakeRequest req;
    req.headers = {{"Host", "example.org:8080"}, {"user-agent", "UA"}};
    req.cookies = std::vector<ContainerCookie>{{"a", "1"}, {"b", "2"}, {"a", "3"}};
    // A value of the wrong type in the session must be reported, and the link falls back to Html.
    req.session->attrs["FW_PAGEMARKUPTYPE"] = std::any(std::string("Wap"));
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine("Found non-EnPageMarkupType in session"));
    EXPECT_EQ(&link.getPageMarkupType(), &EnPageMarkupType::Html);
    // The port after the host name is cut off.
    EXPECT_EQ(link.getUserEnteredOnlyDomainName(), "example.org");
    EXPECT_EQ(link.getHeader_UserAgent(), "UA");
    EXPECT_EQ(link.getScheme(), "");
    // Of two cookies with the same name the first counts, and cookie names respect case.
    EXPECT_EQ(link.getCookieValue("a"), "1");
    EXPECT_EQ(link.getCookie("A"), nullptr);
    link.setPageMarkupTypeForSession(EnPageMarkupType::Wap);
    // The type was written to the session and not just to the first link, so a new link on the
    // same session sees it.
    fwBrowserLink next(&req, &res, false, "P");
    EXPECT_EQ(&next.getPageMarkupType(), &EnPageMarkupType::Wap);

    // With no headers or cookies, the domain name is an empty string but the user agent is null.
    // Callers must tell the two apart.
    FakeRequest bare;
    fwBrowserLink b(&bare, &res, false, "P");
    EXPECT_EQ(b.getUserEnteredOnlyDomainName(), "");
    EXPECT_EQ(b.getHeader_UserAgent(), std::nullopt);
    EXPECT_EQ(b.getCookie("a"), nullptr);
}

// A detached link keeps its hands off the response: the content type is merely remembered and the
// output gathers in a buffer until it is printed explicitly.
TEST(fwBrowserLink, DetachedOutputWaitsForFlush) {
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, true, "P");
    EXPECT_EQ(link.getRealHttpRequest(), nullptr);
    link.setContentType("text/plain");
    EXPECT_EQ(res.contentType, "");
    EXPECT_EQ(link.getSpecifiedContentType(), "text/plain");
    link.println("hello");
    // println writes to the cached writer. The text reaches the buffer after a flush, so reading
    // or printing before that would lose it.
    EXPECT_EQ(link.getCachedOutputBuffer(), "");
    link.getCachedWriter().flush();
    EXPECT_EQ(link.getCachedOutputBuffer(), "hello\n");
    link.printCachedOutputToResponse(res);
    EXPECT_EQ(res.text(), "hello\n");
}

TEST(fwBrowserLink, EndOfPageBlocks) {
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    link.registerComponentForOnLoadClearing("h1", "F");
    // A quote would end the script's string and "</script>" would end the script itself, so both
    // come out escaped in the generated text.
    link.registerComponentForOnLoadClearing("h2", "'</script>");
    link.addJavascriptToPendingEndForSetAll("m", "a();");
    // Pieces added under the same key are joined in one function, in the order of the calls. A
    // matching clear function is written even with nothing in it.
    link.addJavascriptToPendingEndForSetAll("m", "b();");
    link.printOnLoadFunction();
    link.printSetAndClearAllFnsForAllComponents();
    EXPECT_EQ(res.text(),
              "<script language=\"javascript\">\n<!--\nfunction fwClearHiddens()\n{\n"
              "   document.Form1.h1.value='F';\n\n"
              "   document.Form1.h2.value='\\'\\u003C/script\\u003E';\n\n}\n//-->\n</script>\n"
              "<script language=\"javascript\">\n//<!--\nfunction fwMultiCompSetAll_m()\n{\n"
              "a();\r\nb();\n}\n\nfunction fwMultiCompClearAll_m()\n{\n\n}\n//-->\n"
              "</script>\n");
    // Asks and registers in one call: false the first time, true from then on. Objects are told
    // apart by identity, so &res is still new.
    EXPECT_FALSE(link.isMultiComponentGenerated_AlsoRegisterGenerate(&req));
    EXPECT_TRUE(link.isMultiComponentGenerated_AlsoRegisterGenerate(&req));
    EXPECT_FALSE(link.isMultiComponentGenerated_AlsoRegisterGenerate(&res));
    EXPECT_FALSE(link.isComponentPageCommonGenerated("c"));
    link.setComponentPageCommonGenerated("C");
    // These marks are text and are compared ignoring case.
    EXPECT_TRUE(link.isComponentPageCommonGenerated("c"));
}

// Progress calls on a link with no runner must do no more than report. Each leaves two lines: one
// from looking for the tracker and one from the call itself.
TEST(fwBrowserLink, ProgressWithoutRunnerReports) {
    norvane::testsupport::DiagnosticsCapture diag;
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    link.progressInc();
    link.progressFinish();
    EXPECT_EQ(
        diag.text(),
        norvane::testsupport::ierrLine("Did not find runner in fwBrowserLink.getProgressTracker") +
            norvane::testsupport::ierrLine(
                "Did not find progress tracker in fwBrowserLink.progressInc") +
            norvane::testsupport::ierrLine(
                "Did not find runner in fwBrowserLink.getProgressTracker") +
            norvane::testsupport::ierrLine(
                "Did not find progress tracker in fwBrowserLink.progressFinish."));
}

// The name is listed once with both its values, numbered from 0, and markup characters in names
// and values are escaped.
TEST(fwBrowserLink, DebugParamsAreEscaped) {
    FakeRequest req({{"<n>", "a"}, {"<n>", "&"}});
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(link.debugGetAllParams(),
              "NAME:\"&lt;n&gt;\"<br>\nVALUES:<br>\n0: \"a\"<br>\n1: \"&amp;\"<br>\n<br>\n<br>\n");
}

TEST(fwHolders, TypedSessionValues) {
    norvane::testsupport::DiagnosticsCapture diag;
    TestPage pageA;
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");

    fwStringHolder s(pageA, "s");
    // The key joins a type prefix, the owner's class name and the holder's name, so holders of
    // different pages don't meet in the session.
    EXPECT_EQ(s.getKey(), "KCSH_" + pageA.getFullClassName() + "_s");
    EXPECT_NE(pageA.getFullClassName().find("TestPage"), std::string::npos);
    qorvel::commons::ByRefString out;
    out.value = "kept";
    // With nothing stored, the call answers false and leaves the output value as it was. The form
    // without an output value gives an empty string.
    EXPECT_FALSE(s.getString(link, out));
    EXPECT_EQ(out.value, "kept");
    EXPECT_EQ(s.getString(link), "");
    EXPECT_EQ(s.getStringSafe(link), "");
    s.setString(link, "v");
    EXPECT_EQ(s.getString(link), "v");
    EXPECT_EQ(fwStringHolder("other", "s").getString(link), "");

    fwBooleanHolder b("o", "b", true);
    EXPECT_TRUE(b.getBoolean(link));
    // A stored false must win over the default of true.
    b.setBoolean(link, false);
    EXPECT_FALSE(b.getBoolean(link));

    fwIntHolder i("o", "i");
    // Puts a text under the key of an integer holder. Reading it gives 0 and one report; the
    // earlier reads of absent values have reported nothing.
    link.setSessionAttribute(i.getKey(), std::string("text"));
    EXPECT_EQ(i.getInt(link), 0);
    EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine(
                               "Found a non-Integer object in fwIntHolder.getInt KCIH_o_i"));

    // Both holders build the same key, KCFH_o_n, so they share one session entry.
    fwFloatHolder f("o", "n");
    fwDoubleHolder d("o", "n");
    f.setFloat(link, 1.5f);
    diag.clear();
    // A stored float isn't converted: the double holder reports it and gives 0.0, and the float
    // can still be read afterwards.
    EXPECT_EQ(d.getDouble(link), 0.0);
    EXPECT_EQ(f.getFloat(link), 1.5f);
    EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine(
                               "Found a non-Double object in fwDoubleHolder.getDouble KCFH_o_n"));

    fwPageLinkHolder p("o", "p");
    EXPECT_EQ(p.getPageLink(link), nullptr);
    p.setPageLink(link, &pageA);
    EXPECT_EQ(p.getPageLink(link), &pageA);
    fwObjectHolder o("o", "x");
    auto shared = std::make_shared<int>(1);
    o.setObject(link, shared);
    *shared = 7;
    // The session holds the shared pointer and not a copy of the number, so the change to 7 shows
    // through it.
    EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(o.getObject(link)), 7);
}

// doExit sets the content type and runs onExit. The page is generated again in the same response
// only if that registered an error.
TEST(fwSystemPageTemplate, ExitRegeneratesOnlyWithErrors) {
    TestPage page;
    for (bool fail : {false, true}) {
        page.failExit = fail;
        FakeRequest req;
        FakeResponse res;
        fwBrowserLink link(&req, &res, false, "TestPage");
        page.doExit(link);
        EXPECT_EQ(res.contentType, "text/html");
        EXPECT_EQ(res.encoding, "UTF-8");
        if (!fail) {
            EXPECT_EQ(res.text(), "exit\n");
        } else {
            // The page follows directly after the "exit" line, with its title escaped.
            EXPECT_TRUE(
                res.text().starts_with("exit\n<html>\n<head>\n<title>Test &lt;page&gt;"
                                       "</title>\n"));
            EXPECT_NE(
                res.text().find("<form name=\"Form1\" method=post action=\"fw?from=TestPage\">"),
                std::string::npos);
            EXPECT_TRUE(res.text().ends_with("</form>\n</body>\n</html>\n"));
        }
    }
}

TEST(fwPageInternalError, MessageAndTraceEscaped) {
    FakeRequest req(Params{{"keep", "1"}});
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "X");
    auto* page = fwPageInternalError::Obj();
    // Called with a message and no exception: the message must appear escaped, and the request's
    // parameters are still passed on as hidden fields.
    page->doGenerateEx(link, "bad <thing>", nullptr);
    std::string t = res.text();
    EXPECT_NE(
        t.find("\n            <td>\nbad &lt;thing&gt;\n          <br><br>\n            </td>\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("<input type=\"hidden\" name=\"keep\" value=\"1\">"), std::string::npos);

    // The trace only where the application asks for it.
    for (bool shows : {true, false}) {
        fwPageInternalError::setShowsTrace(shows);
        FakeResponse res2;
        fwBrowserLink link2(&req, &res2, false, "X");
        // Throws and catches at once, since current_exception() gives the exception just while it
        // is being handled.
        try {
            throw qorvel::commons::qorvelException("x<y>");
        } catch (...) {
            page->doGenerateEx(link2, std::nullopt, std::current_exception());
        }
        t = res2.text();
        EXPECT_EQ(t.find("qorvel::commons::qorvelException: x&lt;y&gt;\n") != std::string::npos,
                  shows)
            << t;
        // The unescaped text must be absent in both modes.
        EXPECT_EQ(t.find("x<y>"), std::string::npos);
        EXPECT_EQ(t.find("&nbsp;at ") != std::string::npos, shows);
        // Without a trace the cell closes right after the line breaks; with one, the trace stands
        // in between.
        EXPECT_EQ(t.find("          <br><br>\n            </td>\n") != std::string::npos, !shows);
    }
}

TEST(fwComn, CompositeKeys) {
    using O = std::optional<std::string>;
    // Each part is written after a "$", and the first null ends the key: "c" and "d" are dropped.
    // An empty part is kept, so two of them give "$$".
    EXPECT_EQ(fwComn::createCompositeKey("a", std::nullopt, "c", "d"), "$a");
    EXPECT_EQ(fwComn::createCompositeKey("", "", std::nullopt, std::nullopt), "$$");
    EXPECT_EQ(fwComn::createCompositeKey(std::nullopt, "b", "c", "d"), "");
    struct {
        O key;
        std::vector<O> slots;
    } cases[] = {{"$a$b", {"a", "b"}},
                 {"$a$$c", {"a", "", "c"}},
                 {"$", {""}},
                 {"$a$", {"a", ""}},
                 {"abc", {"abc"}},
                 {"", {""}},
                 {"$$", {"", ""}},
                 {std::nullopt, {}},
                 {"$1$2$3$4$5$6$7$8$9$10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}};
    for (const auto& c : cases) {
        auto got = fwComn::extractCompositeKey(c.key);
        std::vector<O> want = c.slots;
        // The result always has ten slots, and those without a part are null. "$a$" gives "a", an
        // empty text and eight nulls.
        want.resize(10);
        EXPECT_EQ(std::vector<O>(got.begin(), got.end()), want) << c.key.value_or("null");
    }
    // Eleven parts don't fit into the ten slots, which is an error rather than a cut.
    EXPECT_THROW((void)fwComn::extractCompositeKey("$1$2$3$4$5$6$7$8$9$10$11"), std::out_of_range);
    // The empty second part survives the round trip and keeps "y" and "z" in their places.
    auto round = fwComn::extractCompositeKey(fwComn::createCompositeKey("x", "", "y", "z"));
    EXPECT_EQ(round[0], "x");
    EXPECT_EQ(round[1], "");
    EXPECT_EQ(round[3], "z");
}

TEST(fwComn, IntArraysAndFilters) {
    EXPECT_EQ(fwComn::getIntArrayFromString("3"), std::vector<int32_t>{3});
    EXPECT_EQ(fwComn::getIntArrayFromString("-1,+2"), (std::vector<int32_t>{-1, 2}));
    // Commas at the end are ignored, but an empty piece at the start or in the middle is an error,
    // as are a blank, an empty text and a number beyond 32 bits.
    EXPECT_EQ(fwComn::getIntArrayFromString("1,2,,"), (std::vector<int32_t>{1, 2}));
    for (const char* bad : {",1", "1, 2", "", "1,,2", "x", "99999999999"})
        EXPECT_THROW((void)fwComn::getIntArrayFromString(bad), std::invalid_argument) << bad;
    EXPECT_EQ(fwComn::getIntArrayFromValues(1, 2, 3, 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(fwComn::getIntArrayFromValues().empty());
    // The whole name is compared, ignoring case, so "fromx" isn't a framework name.
    EXPECT_FALSE(fwComn::isFrameworkParamRegeneratable("FROM"));
    EXPECT_TRUE(fwComn::isFrameworkParamRegeneratable("fromx"));
    EXPECT_TRUE(fwComn::isFrameworkParamWithValueRegeneratable("KVCM_a", "on"));
    // For "KVCM_" names just the exact value "on" is carried on; other names, and a null name,
    // pass with any value tried here.
    EXPECT_FALSE(fwComn::isFrameworkParamWithValueRegeneratable("KVCM_a", "ON"));
    EXPECT_FALSE(fwComn::isFrameworkParamWithValueRegeneratable("KVCM_a", "off"));
    EXPECT_TRUE(fwComn::isFrameworkParamWithValueRegeneratable("other", "off"));
    EXPECT_TRUE(fwComn::isFrameworkParamWithValueRegeneratable(std::nullopt, "off"));
    FakeResponse res;
    fwComn::setFrameKiller(res);
    fwComn::setFrameKiller(res);
    // Headers are added and not replaced, so two calls leave two entries.
    EXPECT_EQ(res.headers.size(), 2u);
    EXPECT_EQ(res.headers[0],
              std::make_pair(std::string("X-FRAME-OPTIONS"), std::string("SAMEORIGIN")));
}

TEST(fwComn, PagesByClassName) {
    norvane::testsupport::DiagnosticsCapture diag;
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(fwComn::getProcObject_UsingLink(link, "qorvel::fw::fwPageInternalError"),
              fwPageInternalError::Obj());
    // An unknown class gives null. The browser gets a text without the class name, and the
    // diagnostics get the name and the details.
    EXPECT_EQ(fwComn::getProcObject_UsingLink(link, "no::Such"), nullptr);
    EXPECT_EQ(res.text(), "Internal Error: Class not found\n");
    EXPECT_NE(diag.text().find("INTERNALERROR:Internal Error: Class no::Such not found:"),
              std::string::npos);
    try {
        throw qorvel::commons::qorvelException("m");
    } catch (const std::exception& e) {
        std::string html = fwComn::getStackTraceAsHtmlString(e);
        EXPECT_TRUE(html.ends_with("<br>"));
        // The first "<" belongs to the first "<br>", so no markup comes before it.
        EXPECT_EQ(html.find('<', 0), html.find("<br>"));
    }
}

TEST(fwSettings, ReadsLinesAndReportsBadOnes) {
    norvane::testsupport::DiagnosticsCapture diag;
    norvane::testsupport::TempDir dir;
    // Keys are found in any case and blanks around them are cut off, while a line beginning with
    // "#" is a comment. Good and bad lines are mixed on purpose, because a bad line must not stop
    // the reading of those after it.
    std::string file = dir.file("fw.conf",
                                "  webshowswaitpageifnotcompletedwithinms =  5000  \n"
                                "#WebShowsWaitPageIfNotCompletedWithinMS=1\n"
                                "no equals sign\n"
                                "InternalErrorPageName=qorvel::fw::fwPageInternalError\n"
                                "NotLoggedInPageName=No::Page\n"
                                "WebMaxSessions=a=b\n"
                                "WebShowsWaitPageIfNotCompletedWithinMS=5s\n"
                                "WebShowsWaitPageIfNotCompletedWithinMS=-1\n"
                                "WebServerThreads=8\n"
                                "WebHeadTimeoutMS=2000\n"
                                "WebKeepAliveIdleMS=0\n"
                                "WebMaxWaitingConnections=100\n"
                                "WebWorkerIdleMS=60000\n"
                                "WebServerHostNames= demo.example , localhost:8080,\n");
    fwSettings::initByApp(true, file);
    auto s = fwSettings::getObj();
    // The later lines "5s" and "-1" are reported and ignored, so the 5000 read first remains.
    EXPECT_EQ(s->gWebShowsWaitPageIfNotCompletedWithinMS, 5000);
    EXPECT_EQ(s->gInternalErrorPageObj.load(), fwPageInternalError::Obj());
    // The name is kept as written although its class isn't found; the page object stays null.
    EXPECT_EQ(s->getNotLoggedInPageName(), "No::Page");
    EXPECT_EQ(s->gNotLoggedInPageObj.load(), nullptr);
    // "a=b" isn't a number, so the default of 10000 holds.
    EXPECT_EQ(s->gWebMaxSessions, 10000);
    EXPECT_EQ(s->gWebServerThreads, 8);
    EXPECT_EQ(s->gWebHeadTimeoutMS, 2000);
    // Zero isn't accepted here, so the default of 5000 holds.
    EXPECT_EQ(s->gWebKeepAliveIdleMS, 5000);
    EXPECT_EQ(s->gWebMaxWaitingConnections, 100);
    EXPECT_EQ(s->gWebWorkerIdleMS, 60000);
    // The list is cut at commas and trimmed. The empty piece after the last comma is dropped.
    EXPECT_EQ(s->getWebServerHostNames(),
              (std::vector<std::string>{"demo.example", "localhost:8080"}));
    std::string t = diag.text();
    EXPECT_NE(t.find("fw Settings Error: Class No::Page not found:"), std::string::npos) << t;
    EXPECT_NE(
        t.find(norvane::testsupport::ierrLine("Error reading settings line:WebMaxSessions=a=b")),
        std::string::npos);
    EXPECT_NE(t.find(norvane::testsupport::ierrLine(
                  "Error reading settings line:WebShowsWaitPageIfNotCompletedWithinMS=5s")),
              std::string::npos);
    EXPECT_NE(t.find(norvane::testsupport::ierrLine(
                  "Error reading settings line:WebShowsWaitPageIfNotCompletedWithinMS=-1")),
              std::string::npos);
    EXPECT_NE(
        t.find(norvane::testsupport::ierrLine("Error reading settings line:WebKeepAliveIdleMS=0")),
        std::string::npos);

    diag.clear();
    // A settings file that doesn't exist gives the defaults and one report. The 5000 from before
    // is gone, so each initByApp starts afresh.
    fwSettings::initByApp(true, (dir.path() / "missing").string());
    EXPECT_EQ(fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS, 3000);
    EXPECT_EQ(diag.text(),
              norvane::testsupport::ierrLine("Error loading fwsettings from " +
                                             (dir.path() / "missing").string() + ":Settings file " +
                                             (dir.path() / "missing").string() + " not found"));
    diag.clear();
    // When no file is wanted, its absence isn't reported. This also leaves the settings as they
    // were before the test.
    fwSettings::initByApp(false, std::nullopt);
    EXPECT_EQ(fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS, 3000);
    EXPECT_EQ(diag.text(), "");
}

// Walks one gate through its states: starting, started, then failed, which it doesn't leave again.
TEST(fwServletStartupCoordinator, GateStates) {
    norvane::testsupport::DiagnosticsCapture diag;
    fwServletStartupCoordinator gate;
    FakeRequest req;
    FakeResponse starting;
    EXPECT_FALSE(gate.hasAppStartupReachedFinalState());
    // While starting, the gate itself writes the page for the browser, and the caller must not go
    // on with the request.
    EXPECT_FALSE(gate.hasAppStarted_ShowPageIfNot(&req, starting));
    EXPECT_NE(starting.text().find("The server is starting up. Please try again later.</td>"),
              std::string::npos);
    gate.appHasStarted();
    FakeResponse started;
    EXPECT_TRUE(gate.hasAppStarted_ShowPageIfNot(&req, started));
    // Once started, the gate writes nothing and leaves the response to the caller.
    EXPECT_EQ(started.text(), "");
    EXPECT_TRUE(gate.hasAppStartupReachedFinalState());
    // An error wins even after a successful start, but the odd order is reported.
    gate.appCannotStartDueError("disk <full>");
    EXPECT_EQ(diag.text(),
              norvane::testsupport::ierrLine("fwServletStartupCoordinator: appCannotStartDueError "
                                             "was called after appHasStarted was called. This "
                                             "call takes precedence."));
    FakeResponse failed;
    EXPECT_FALSE(gate.hasAppStarted_ShowPageIfNot(&req, failed));
    EXPECT_NE(failed.text().find("due to error:<br><br>disk &lt;full&gt;<br><br> Contact the "
                                 "system administrator for more details.</td></tr></table>"
                                 "</body></html>\n"),
              std::string::npos);
    diag.clear();
    // A start announced after an error is ignored and reported, so a failed application can't
    // appear to be running.
    gate.appHasStarted();
    EXPECT_FALSE(gate.hasAppStarted());
    EXPECT_NE(diag.text().find("Ignoring call - leaving in error state"), std::string::npos);
    // A null error text is accepted and printed as empty, between the same line breaks.
    gate.appCannotStartDueError(std::nullopt);
    FakeResponse noText;
    EXPECT_FALSE(gate.hasAppStarted_ShowPageIfNot(&req, noText));
    EXPECT_NE(noText.text().find("due to error:<br><br><br><br> Contact"), std::string::npos);
}

}  // namespace
