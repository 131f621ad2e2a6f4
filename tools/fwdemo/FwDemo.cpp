/*
 * Serves a demonstration web site: it defines and registers pages, routes HTTP requests to them
 * and runs the process around the server. A request names its page with "to" for a visit or "from"
 * for a posted form; dispatch checks start-up, address, method and origin, finds the page, asks it
 * for a login verdict and hands it to the runner. A page's onExit reads a posted form and then has
 * the page written again. Page objects are singletons, so what belongs to a visitor is reached
 * through the link, by way of holders and controls. The main function loads the settings, blocks
 * the stop signals, starts listening and opens the start-up gate from a second thread.
 */
#include "FwDemo.h"

#include "FwDemoDatabase.h"
#include "FwDemoRunnerPages.h"

#include "commons/fw/fwComn.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/fwPageInternalError.h"
#include "commons/fw/fwRunnerHandler.h"
#include "commons/fw/fwSecurity.h"
#include "commons/fw/fwServletStartupCoordinator.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/vcomp/fwCheckBoxes.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwTextInputs.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "commons/qvLifetime.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace norvane::fwdemo {

using namespace qorvel::fw;
namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::cusTrilian;

namespace {

// Put before the page name of a request for the registry lookup, so addresses carry the short
// class name and reach only pages of this namespace.
constexpr const char* kNamespace = "norvane::fwdemo::";

// A form field written by the page itself (the controls come later); declared so that it is
// not passed through.
class DemoField : public fwPageComponent {
public:
    explicit DemoField(std::string fullName) : gFullName(std::move(fullName)) {}
    [[nodiscard]] std::string getFullName() const override { return gFullName; }

private:
    std::string gFullName;
};

// For text placed inside a double-quoted attribute, such as field names, values and addresses;
// text between tags goes through formatForHtml instead.
std::string attr(std::string_view s) {
    return qc::formatForHtmlAttribute(std::string(s));
}

std::string codePoints(const std::string& text) {
    std::string out;
    // Room enough for a space, "U+", eight hexadecimal digits and the terminator, 12 bytes in all.
    char buf[16];
    for (size_t i = 0; i < text.size();) {
        // utf8Next moves i past the character it reads, which is why the loop header has no
        // increment.
        char32_t cp = qc::utf8Next(text, i);
        std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ",
                      static_cast<unsigned>(cp));
        out += buf;
    }
    return out;
}

}  // namespace

// Handles a posted form. When the form's state was not kept, its fields are cleared and the page
// is written afresh, without handleForm, so a page does not work on values that no longer belong
// to a known state. DemoControlsPage, for example, then shows "Value 0" and so on again.
void DemoPage::onExit(fwBrowserLink& link) {
    if (!formStateKept(link)) {
        for (const auto& item : link.getRequestBuffer().items())
            link.setLinkParameter(item.gName, std::nullopt);
        doRegenerate(link);
        return;
    }
    handleForm(link);
    // With a validation error nothing is regenerated from here; the errors stay with the link,
    // where a page's writeBody can look them up.
    if (!link.validationErrorsPresent())
        doRegenerate(link);
}

// ---- pages

class DemoIndexPage : public DemoPage {
public:
    // One object serves all requests. The pages therefore keep only descriptions of their fields
    // as members and pass the link whenever a visitor's value is read or written.
    static DemoIndexPage* Obj() { return &qorvel::commons::qvSingleton<DemoIndexPage>(); }
    DemoIndexPage()
        : DemoPage("DemoIndexPage", "Web framework demonstration",
                   "A small web application built on the framework: each page below shows one "
                   "part of it, from single controls to a pager over a database table.") {}

protected:
    void writeBody(fwBrowserLink& link) override {
        struct Entry {
            const char* page;
            const char* caption;
            // More of the address, after the page name.
            const char* query = "";
        };
        struct Section {
            const char* heading;
            std::initializer_list<Entry> entries;
        };
        // Built once, at the first call. Being static also keeps alive the arrays behind the
        // initializer_list members, which hold no elements themselves. The page names must equal
        // the registered class names, or the link leads to the "Unknown page" answer.
        static const Section sections[] = {
            {"Controls",
             {{"DemoWidgetsPage", "Every control: texts, check boxes, radio groups, lists"},
              {"DemoControls2Page",
               "Every control: choosers, links, submit controls, buttons, pager"},
              {"DemoPgPagerPage", "Pager over 25,000 PostgreSQL rows, lists filled from queries"},
              {"DemoControlsPage", "Twenty text inputs"},
              {"DemoEchoPage", "Echo: what the server read"}}},
            {"Long work",
             // Past the three seconds before the wait page shows.
             {{"DemoWaitPage", "Slow page (wait page with progress)", "&ms=8000"},
              {"DemoSlowPage", "Slow page on the request thread"},
              {"DemoFastPage", "Fast page"}}},
            {"Logins and rights",
             {{"DemoLoginPage", "Log in"},
              {"DemoPrivatePage", "Private page (needs a login)"},
              {"DemoRightsLoginPage", "Log in with or without rights"},
              {"DemoRightPage", "Page needing right 1"},
              {"DemoForbiddenPage", "Forbidden page"}}},
            {"Files, languages and errors",
             {{"DemoUploadPage", "Upload"},
              {"DemoViewDataPage", "View data"},
              {"DemoLanguagePage", "Language switch"},
              {"DemoFailPage", "Failing page (internal-error page)"}}},
        };
        link.println("<div id=\"pages\">");
        for (const Section& section : sections) {
            link.println(std::string("<h2>") + section.heading + "</h2>\n<ul>");
            // The address of the slow entry becomes "fw?to=DemoWaitPage&ms=8000"; entries without
            // a query keep the default empty text. The whole address is escaped, since "&" has a
            // meaning of its own in an attribute.
            for (const Entry& e : section.entries)
                link.println(std::string("<li><a id=\"to") + e.page + "\" href=\"" +
                             attr(std::string("fw?to=") + e.page + e.query) + "\">" + e.caption +
                             "</a></li>");
            link.println("</ul>");
        }
        link.println("</div>");
    }
};

// Reads a text, a password and a large text area back and shows exactly what arrived.
class DemoEchoPage : public DemoPage {
public:
    static DemoEchoPage* Obj() { return &qorvel::commons::qvSingleton<DemoEchoPage>(); }
    DemoEchoPage()
        : DemoPage("DemoEchoPage", "Echo <demo> & read-back",
                   "Type a text, a password and a long text and send them: the page shows exactly "
                   "what the server read, the text also as code points.") {
        declareComponent(gText);
        declareComponent(gSecret);
        declareComponent(gBig);
    }

protected:
    // Stores what arrived in the page's holders, from where writeBody shows it; a missing field
    // counts as empty. Of the password and the long text only the length in bytes is kept.
    void handleForm(fwBrowserLink& link) override {
        std::string text = link.getLinkParameter(gText.getFullName()).value_or("");
        std::string secret = link.getLinkParameter(gSecret.getFullName()).value_or("");
        std::string big = link.getLinkParameter(gBig.getFullName()).value_or("");
        gLastText.setString(link, text);
        gLastSecretLength.setInt(link, static_cast<int32_t>(secret.size()));
        gLastBigLength.setInt(link, static_cast<int32_t>(big.size()));
        gPosts.setInt(link, gPosts.getInt(link) + 1);
        // Checked after the values are stored, so a refused post is still counted and its text
        // still shown, next to the error.
        if (text == "error")
            link.registerError(&gText, "The text must not be \"error\"");
    }
    // Reads the holders and not the request, so a plain visit shows the values of the last post as
    // well. The inputs are written without a value: the text sent before appears only in the list
    // above them.
    void writeBody(fwBrowserLink& link) override {
        std::string text = gLastText.getString(link);
        link.println("<h2>What the server read from the last post</h2><dl class=\"values\">");
        link.println("<dt>Posts</dt><dd id=\"posts\">" + std::to_string(gPosts.getInt(link)) +
                     "</dd>");
        link.println("<dt>Text</dt><dd id=\"echo\">" + qc::formatForHtml(&link, text) + "</dd>");
        // Needs no escaping, as codePoints produces only "U+", hexadecimal digits and spaces.
        link.println("<dt>Its code points</dt><dd id=\"echoCodes\">" + codePoints(text) + "</dd>");
        link.println("<dt>Password length</dt><dd id=\"secretLength\">" +
                     std::to_string(gLastSecretLength.getInt(link)) + "</dd>");
        link.println("<dt>Long text length</dt><dd id=\"bigLength\">" +
                     std::to_string(gLastBigLength.getInt(link)) + "</dd></dl>");
        // The error is found by the address of the component it was registered for, so this must
        // be the same object as in handleForm.
        if (const auto* e = link.getErrorObjectForComponent(&gText))
            link.println("<div id=\"error\">" + qc::formatForHtml(&link, e->gErrorMessage) +
                         "</div>");
        link.println("<h2>Send</h2>");
        labelled(link, "Text (\"error\" is refused)", [&] {
            link.println("<input type=\"text\" id=\"text\" name=\"" + attr(gText.getFullName()) +
                         "\">");
        });
        labelled(link, "Password", [&] {
            link.println("<input type=\"password\" id=\"secret\" name=\"" +
                         attr(gSecret.getFullName()) + "\">");
        });
        labelled(link, "Long text", [&] {
            link.println("<textarea id=\"big\" name=\"" + attr(gBig.getFullName()) +
                         "\"></textarea>");
        });
        link.println("<input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    // The full names are written out by hand. Both the HTML and handleForm take them from
    // getFullName, so a change here reaches the two sides together.
    const DemoField gText{"KVEB_DemoEchoPage_text"};
    const DemoField gSecret{"KVEP_DemoEchoPage_secret"};
    const DemoField gBig{"KVEB_DemoEchoPage_big"};
    const fwStringHolder gLastText{*this, "lastText"};
    const fwIntHolder gLastSecretLength{*this, "lastSecretLength"};
    const fwIntHolder gLastBigLength{*this, "lastBigLength"};
    const fwIntHolder gPosts{*this, "posts"};
};

// Twenty text inputs: the page of the throughput benchmark.
class DemoControlsPage : public DemoPage {
public:
    static DemoControlsPage* Obj() { return &qorvel::commons::qvSingleton<DemoControlsPage>(); }
    DemoControlsPage()
        : DemoPage("DemoControlsPage", "Twenty controls",
                   "Twenty text inputs that keep what was sent: the page the throughput "
                   "benchmark posts.") {
        for (int i = 0; i < 20; ++i) {
            gFields.emplace_back("KVEB_DemoControlsPage_f" + std::to_string(i));
        }
        // A loop of its own, because emplace_back may move the fields already in the vector. They
        // are declared once the vector has its final size; adding a field later would invalidate
        // references to the earlier ones.
        for (const auto& f : gFields)
            declareComponent(f);
    }

protected:
    void writeBody(fwBrowserLink& link) override {
        for (size_t i = 0; i < gFields.size(); ++i) {
            std::string name = gFields[i].getFullName();
            // There is no holder behind these fields: the value sent with the request is written
            // back, and on a first visit field 3 shows "Value 3".
            std::string value = link.getLinkParameter(name).value_or("Value " + std::to_string(i));
            labelled(link, "Field " + std::to_string(i), [&] {
                link.println("<input type=\"text\" name=\"" + attr(name) + "\" value=\"" +
                             attr(value) + "\">");
            });
        }
        link.println("<input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    std::vector<DemoField> gFields;
};

// Every text, check, radio and list control; a post shows what the server read back.
class DemoWidgetsPage : public DemoPage {
public:
    static DemoWidgetsPage* Obj() { return &qorvel::commons::qvSingleton<DemoWidgetsPage>(); }
    DemoWidgetsPage()
        : DemoPage("DemoWidgetsPage", "Every control",
                   "The text, check box, radio and list controls: change them and send, and the "
                   "page shows what the server read back from each.") {
        // The controls have different types, so they are listed as pointers to their common base.
        // A control left out here would not be declared, although it could still be written.
        for (const fwPageComponent* c : std::initializer_list<const fwPageComponent*>{
                 &gEdit, &gPassword, &gMemo, &gHidden, &gPassback, &gAgree, &gNews, &gRows,
                 &gColourRed, &gColourGreen, &gAnswer, &gList, &gSelect, &gDyn})
            declareComponent(*c);
        // Clicking the box sets the pass-back field and posts the form from script.
        gAutoPost.setOnClickCode(gPassback.getJavascriptName() + "='clicked';document.Form1." +
                                 gEdit.getFullName() +
                                 ".value='viaScript';document.Form1.submit()");
        declareComponent(gAutoPost);
    }

protected:
    // Reads each control into one "name=value" line, then keeps the lines as a single text for
    // writeBody. The session's options are made first, because the selected entry of gDyn is
    // looked up among them.
    void handleForm(fwBrowserLink& link) override {
        ensureDynOptions(link);
        std::string rows;
        for (const auto& key : gRows.checkedItemObjectIDs(link))
            rows += (rows.empty() ? "" : ",") + key.value_or("?");
        const std::string lines[] = {
            "edit=" + gEdit.text(link),
            "editInt=" + std::to_string(gEdit.textAsInteger(link)),
            "passwordLength=" + std::to_string(gPassword.text(link).size()),
            "memo=" + oneLine(gMemo.text(link)),
            "hidden=" + gHidden.text(link),
            "passback=" + gPassback.text(link),
            std::string("agree=") + (gAgree.checked(link) ? "on" : "off"),
            std::string("news=") + (gNews.checked(link) ? "on" : "off"),
            "rows=" + rows,
            std::string("colour=") + (gColourRed.checked(link)     ? "red"
                                      : gColourGreen.checked(link) ? "gr\xC3\xBCn"
                                                                   : ""),
            "answer=" + std::to_string(gAnswer.itemIndex(link)),
            "list=" + gList.getSelectedItemText(link),
            "select=" + gSelect.getSelectedItemText(link),
            "dyn=" + gDyn.getSelectedItemText(link) + "/" + gDyn.getSelectedItemID(link),
        };
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        // Stored before the hidden counter is raised, so the text shows the number that was
        // posted: "hidden=0" after the first send, while the form written next carries 1.
        gReadBack.setString(link, all);
        // The hidden field counts the posts of this form.
        gHidden.setText(
            link, std::to_string(
                      qorvel::fw::vcomp::parseDecimalInt32(gHidden.text(link)).value_or(0) + 1));
        // The errors come after the values are stored, so the read-back of a refused post is
        // complete.
        if (gEdit.text(link) == "error")
            link.registerError(&gEdit, "Not <error>");
        if (gAnswer.itemIndex(link) < 0)
            // The group writes its buttons: the error goes with the last one.
            link.registerError(gAnswer.gChildRadioButtons[2].get(), "Choose an answer");
    }
    // Shows line breaks as the visible characters \r and \n, so a memo of several lines stays on
    // its one line of the read-back.
    static std::string oneLine(const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                               : std::string(1, c);
        return out;
    }
    // The user's option table of the dynamic list, made on the first visit of a session.
    void ensureDynOptions(fwBrowserLink& link) {
        // The marker belongs to the session and the table is built once for it. Both handleForm
        // and writeBody call this function, as either may be the first to need the options;
        // further calls do nothing.
        if (!gDynOptions.getObject(link).has_value()) {
            auto table = std::make_shared<qorvel::fw::vcomp::fwSelectionOptionsHolder>();
            table->addOption("Z\xC3\xBCrich", "ZRH");
            // The literal is split because a hexadecimal escape takes in every hexadecimal digit
            // that follows: without the break, "b" and "e" would become part of \xB8.
            table->addOption(
                "K\xC3\xB8"
                "benhavn & <co>",
                "CPH");
            gDyn.setOptions(link, table);
            gDynOptions.setObject(link, true);
        }
    }
    void writeBody(fwBrowserLink& link) override {
        ensureDynOptions(link);
        readBack(link, gReadBack.getString(link));
        link.println("<div id=\"f\">");
        labelled(link, "Text (\"error\" is refused)", [&] { gEdit.generateHtml(link); });
        labelled(link, "Password", [&] { gPassword.generateHtml(link); });
        labelled(link, "Memo", [&] { gMemo.generateHtml(link); });
        // Hidden: the number of posts, and the field the script box sets.
        gHidden.generateHtml(link);
        gPassback.generateHtml(link);
        labelled(link, "Check box", [&] { gAgree.generateHtml(link); });
        labelled(link, "Check box, ticked at first", [&] { gNews.generateHtml(link); });
        grouped(link, "Check boxes of rows", [&] {
            // One control writes all three boxes, each with its own key; checkedItemObjectIDs
            // returns the keys of the ticked ones.
            for (const char* key : {"r-\xCE\xB1", "r-\xCE\xB2", "r-\xCE\xB3"})
                labelled(link, std::string("Row ") + key, [&] { gRows.generateHtml(link, key); });
            // The links call script functions whose names end in the control's full name, so they
            // act on this group of boxes alone.
            link.println("<a id=\"setAll\" href=\"javascript:fwMultiCompSetAll_" +
                         gRows.getFullName() +
                         "()\">all</a> <a id=\"clearAll\" href=\"javascript:fwMultiCompClearAll_" +
                         gRows.getFullName() + "()\">none</a>");
        });
        grouped(link, "Radio buttons", [&] {
            labelled(link, "Colour red", [&] { gColourRed.generateHtml(link); });
            labelled(link, "Colour green", [&] { gColourGreen.generateHtml(link); });
        });
        grouped(link, "Radio group (one must be chosen)", [&] {
            labelled(link, "Answer yes",
                     [&] { gAnswer.gChildRadioButtons[0]->generateHtml(link); });
            // Index 2, not 1: the middle place of the group was given no caption and is not
            // written on this page.
            labelled(link, "Answer no", [&] { gAnswer.gChildRadioButtons[2]->generateHtml(link); });
        });
        labelled(link, "List box (several)", [&] { gList.generateHtml(link); });
        labelled(link, "Select list", [&] { gSelect.generateHtml(link); });
        labelled(link, "Select list of the session", [&] { gDyn.generateHtml(link); });
        labelled(link, "Check box posting by script", [&] { gAutoPost.generateHtml(link); });
        link.println("</div><input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    using Opts = qorvel::fw::vcomp::OptionTexts;
    qorvel::fw::vcomp::fwEdit gEdit{*this, "edit", std::nullopt, 30};
    qorvel::fw::vcomp::fwEditPassword gPassword{*this, "password", std::nullopt, 10};
    qorvel::fw::vcomp::fwMemo gMemo{*this, "memo", std::nullopt, 3, 30, false, false};
    // Starts at "0", so the first post finds a number to count from; text that does not parse
    // counts as 0 too.
    qorvel::fw::vcomp::fwHidden gHidden{*this, "hidden", "0"};
    qorvel::fw::vcomp::fwVarPassback gPassback{qorvel::fw::vcomp::fwComponent::ownerOfPage(*this),
                                               "passback"};
    qorvel::fw::vcomp::fwCheckBox gAgree{*this, "agree", "I agree <fully>"};
    qorvel::fw::vcomp::fwCheckBox gNews{*this, "news", "News", true};
    qorvel::fw::vcomp::fwCheckBoxMulti gRows{*this, "rows", "row"};
    // The two buttons share the name "colour" and differ in their value, which makes them one
    // group in the browser: choosing one releases the other.
    qorvel::fw::vcomp::fwRadioButton gColourRed{*this, "colour", "red", "Red", false};
    qorvel::fw::vcomp::fwRadioButton gColourGreen{*this, "colour", "gr\xC3\xBCn", "Gr\xC3\xBCn",
                                                  false};
    qorvel::fw::vcomp::fwRadioGroup gAnswer{*this, "answer", std::optional<std::string>("Yes"),
                                            std::nullopt, std::optional<std::string>("No")};
    qorvel::fw::vcomp::fwListBox gList{*this, "list", Opts{"One", "Tw\xC3\xB6", "Three"}, 3, true,
                                       -1,    false};
    qorvel::fw::vcomp::fwLCBX gSelect{*this, "select",
                                      Opts{"\xCE\xB1"
                                           "lpha",
                                           "Beta & <b>"},
                                      0, false};
    // Gets no options here because they belong to a session; ensureDynOptions supplies them before
    // the list is read or written.
    qorvel::fw::vcomp::fwDynLCBX gDyn{*this, "dyn", -1};
    // Its click script, set in the constructor, overwrites the text field and submits Form1, so a
    // click gives "edit=viaScript" and "passback=clicked" in the read-back, whatever was typed
    // before.
    qorvel::fw::vcomp::fwCheckBox gAutoPost{*this, "autopost", "Post from script"};
    const fwStringHolder gReadBack{*this, "readBack"};
    // Only a marker that the session has its option table; the table itself is handed to gDyn.
    const fwObjectHolder gDynOptions{*this, "dynOptionsSet"};
};

class DemoFastPage : public DemoPage {
public:
    static DemoFastPage* Obj() { return &qorvel::commons::qvSingleton<DemoFastPage>(); }
    DemoFastPage()
        : DemoPage("DemoFastPage", "Fast page",
                   "A page that answers at once, on the request thread.") {}

protected:
    void writeBody(fwBrowserLink& link) override { link.println("<p id=\"fast\">fast</p>"); }
};

// Sleeps for "ms" milliseconds (at most 10 s): a slow page.
class DemoSlowPage : public DemoPage {
public:
    static DemoSlowPage* Obj() { return &qorvel::commons::qvSingleton<DemoSlowPage>(); }
    DemoSlowPage()
        : DemoPage("DemoSlowPage", "Slow page",
                   "A page that takes its time on the request thread (ms=N in the address, "
                   "1,000 by default, at most 10,000).") {}

protected:
    void writeBody(fwBrowserLink& link) override {
        qorvel::commons::ByRefInt ms;
        if (!qc::tryStrToInt(link.getLinkParameter("ms"), ms))
            ms.value = 1000;
        // Keeps the wait between 0 and 10,000: "-5" becomes 0 and "60000" becomes 10000. The sleep
        // holds the thread that writes the page, so the upper bound also limits how long one
        // request can occupy it.
        ms.value = std::clamp(ms.value, 0, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms.value));
        link.println("<p id=\"slow\">slow</p>");
    }
};

// Logs the S-user "demo" in or out: the framework's login gives the session a new id.
class DemoLoginPage : public DemoPage {
public:
    static DemoLoginPage* Obj() { return &qorvel::commons::qvSingleton<DemoLoginPage>(); }
    DemoLoginPage()
        : DemoPage("DemoLoginPage", "Log in",
                   "The simplest login: one button marks the session as logged in, which opens "
                   "the private page.") {}
    // Asks the framework's login object of the session; DemoPrivatePage uses the same test for its
    // verdict, so the two pages agree.
    [[nodiscard]] static bool loggedIn(const fwBrowserLink& link) {
        return fwSecurity::getCurrentSessionSUserLoginObject(&link) != nullptr;
    }

protected:
    void handleForm(fwBrowserLink& link) override {
        // A browser sends a submit button's name only if that button was pressed. The "Log in"
        // button has no name, so a post without the logout field means a login.
        if (link.getLinkParameter("KVSB_DemoLoginPage_logout"))
            fwSecurity::setSUserLoggedOutStatus(link);
        else
            fwSecurity::setSUserLoggedInStatus(link, std::vector<int32_t>{}, 1, "demo");
    }
    void writeBody(fwBrowserLink& link) override {
        if (loggedIn(link)) {
            link.println("<p id=\"state\">logged in</p>");
            link.println("<a id=\"private\" href=\"fw?to=DemoPrivatePage\">private page</a>");
            link.println(
                "<input type=\"submit\" id=\"logout\" name=\"KVSB_DemoLoginPage_logout\" "
                "value=\"Log out\">");
        } else {
            link.println("<p id=\"state\">not logged in</p>");
            link.println("<input type=\"submit\" id=\"login\" value=\"Log in\">");
        }
    }
};

class DemoPrivatePage : public DemoPage {
public:
    static DemoPrivatePage* Obj() { return &qorvel::commons::qvSingleton<DemoPrivatePage>(); }
    DemoPrivatePage()
        : DemoPage("DemoPrivatePage", "Private page",
                   "A page only a logged-in visitor sees; anyone else gets the login page.") {}
    // Gives true or false, and dispatch turns false into the login page. The third value, which
    // DemoForbiddenPage returns, leads to a 403 answer instead.
    [[nodiscard]] const cusTrilian& loginVerdict(fwBrowserLink& link) const override {
        return cusTrilian::fromBoolean(DemoLoginPage::loggedIn(link));
    }

protected:
    void writeBody(fwBrowserLink& link) override {
        link.println("<p id=\"private\">private content</p>");
    }
};

class DemoForbiddenPage : public DemoPage {
public:
    static DemoForbiddenPage* Obj() { return &qorvel::commons::qvSingleton<DemoForbiddenPage>(); }
    DemoForbiddenPage() : DemoPage("DemoForbiddenPage", "Forbidden", "A page nobody may see.") {}
    // Neither yes nor no: dispatch answers 403 before the page is handed to the runner, so a login
    // does not help and writeBody is not reached from there.
    [[nodiscard]] const cusTrilian& loginVerdict(fwBrowserLink&) const override {
        return cusTrilian::trOther;
    }

protected:
    void writeBody(fwBrowserLink& link) override { link.println("<p>never shown</p>"); }
};

// Fails while writing: the internal-error page takes over.
class DemoFailPage : public DemoPage {
public:
    static DemoFailPage* Obj() { return &qorvel::commons::qvSingleton<DemoFailPage>(); }
    DemoFailPage()
        : DemoPage("DemoFailPage", "Failing page",
                   "A page that fails while it writes: the internal-error page replaces it.") {}

protected:
    void writeBody(fwBrowserLink& link) override {
        link.println("<p>partial output</p>");
        // Thrown with output already written, which shows that the error page takes the place of a
        // half-finished body and is not added to it.
        throw qorvel::commons::qorvelException("Failure <b>bold</b> & co");
    }
};

// Makes the pages known to the registry that findDemoPage searches; a page class that is not
// registered gets the 404 answer. The accessor is handed over, not an object.
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoIndexPage, DemoIndexPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoEchoPage, DemoEchoPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoControlsPage, DemoControlsPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoWidgetsPage, DemoWidgetsPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoFastPage, DemoFastPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoSlowPage, DemoSlowPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoLoginPage, DemoLoginPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoPrivatePage, DemoPrivatePage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoForbiddenPage, DemoForbiddenPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoFailPage, DemoFailPage::Obj);

// ---- dispatcher

namespace {

// Tells a missing parameter from an empty one: "from=" yields an empty text, so dispatch treats
// the request as a form and then finds no page of that name. Of repeated parameters the first
// counts.
std::optional<std::string> firstValue(httpcontainer::fwHttpRequest& request,
                                      const std::string& name) {
    auto values = request.getParameterValues(name);
    if (!values || values->empty())
        return std::nullopt;
    return values->front();
}

DemoPage* findDemoPage(const std::string& name) {
    fwPage* page = nullptr;
    if (!fwPageRegistry::find(kNamespace + name, page))
        return nullptr;
    // The registry holds pages of the base type. One that is not a DemoPage gives null, the same
    // as an unknown name, because dispatch needs loginVerdict.
    return dynamic_cast<DemoPage*>(page);
}

}  // namespace

// Takes a request through its checks in a fixed order: start-up, framing, endpoints and files,
// address, form rules, page, login. Each refusal writes its own answer and returns, so a page runs
// only after all of them passed.
void FwDemo::dispatch(httpcontainer::fwHttpRequest& request,
                      httpcontainer::fwHttpResponse& response) {
    if (!fwServletStartupCoordinator::getObj().hasAppStarted_ShowPageIfNot(&request, response)) {
        // Until the application has started, the coordinator writes the body and only the status
        // is set here.
        response.setStatus(503);
        return;
    }
    auto settings = fwSettings::getObj();
    // Done before anything is served, so that the endpoints, files and messages below get it as
    // well as the pages.
    if (!settings->gAllowSiteToBeFramed.load())
        fwComn::setFrameKiller(response);
    // Must come before the path check, which accepts only "/" and "/fw" and would answer 404 for
    // the addresses of endpoints and files.
    if (FwDemoRunnerPages::serveEndpoint(request, response) ||
        FwDemoFrame::serveFile(request, response))
        return;
    const std::string path = request.getPath();
    if (path != "/" && path != "/fw") {
        FwDemoFrame::writeMessage(response, 404, "Not found", "There is no page at this address.");
        return;
    }
    const bool isPost = request.getMethod() == "POST";
    auto from = firstValue(request, "from");
    if (from) {
        // A form changes state, so following a link with "from" in its address is refused; the
        // origin is checked next, before the page is looked up.
        if (!isPost) {
            FwDemoFrame::writeMessage(response, 405, "Method not allowed",
                                      "A page's form is accepted only by POST.");
            return;
        }
        if (!request.isOriginAllowed()) {
            FwDemoFrame::writeMessage(response, 403, "Cross-origin form refused",
                                      "A page's form is accepted only from this site's own "
                                      "pages.");
            return;
        }
    }
    // "from" wins over "to", and without either the start page is shown. A POST without "from"
    // counts as a visit, so its fields are not handled as a form.
    const std::string name = from ? *from : firstValue(request, "to").value_or("DemoIndexPage");
    fwBrowserLink link(&request, &response, false, name);
    link.gIsPost = isPost;
    DemoPage* page = findDemoPage(name);
    if (!page) {
        FwDemoFrame::writeMessage(response, 404, "Not found", "Unknown page: " + name);
        return;
    }
    const cusTrilian& verdict = page->loginVerdict(link);
    if (verdict == cusTrilian::trOther) {
        FwDemoFrame::writeMessage(response, 403, "Forbidden", "This page is not open to you.");
        return;
    }
    fwPage* target = page;
    bool exitRequest = from.has_value();
    // The page that the settings name for visitors without a login is preferred, with
    // DemoLoginPage as the fallback.
    if (verdict == cusTrilian::trFalse) {
        fwPage* notLoggedIn = settings->gNotLoggedInPageObj.load();
        target = notLoggedIn ? notLoggedIn : DemoLoginPage::Obj();
        // The posted fields were meant for the page asked for. Left true, the login page would
        // treat them as its own form, and its handleForm logs the visitor in.
        exitRequest = false;
    }
    try {
        fwRunnerHandler::getObj().doExecInNewThread(request, response, isPost, name, *target,
                                                    exitRequest);
    } catch (...) {
        // Drops what the page had written before it failed, so the answer holds the failure page
        // alone.
        response.resetBody();
        FwDemoFrame::writeFailure(link, response, "The page \"" + target->getTitle() + "\" failed",
                                  std::current_exception());
    }
}

namespace {

// Prints the options and the table of server settings to the error stream. It returns 2, which
// main passes on as the exit status for a bad command line.
int usage() {
    std::fputs(
        "usage: fwdemo --bind HOST --port N --conf FILE [--allow-framing] [--development]\n"
        "              [--startup-delay-ms N] [--startup-error TEXT]\n"
        "The web server's settings in FILE (KEY=VALUE lines; the default in brackets):\n",
        stderr);
    // Key and explanation are printed with their lengths, since they need not end in a zero byte.
    for (const fwWebServerSetting& s : fwWebServerSettingRows)
        std::fprintf(stderr, "  %.*s [%lld]: %.*s\n", static_cast<int>(s.key.size()), s.key.data(),
                     static_cast<long long>(s.defaultValue), static_cast<int>(s.why.size()),
                     s.why.data());
    return 2;
}

}  // namespace

// Reads the options, loads the settings, starts the server and then waits for a stop signal. The
// server listens before the application is ready, so early requests get the coordinator's answer
// from dispatch instead of a refused connection.
int FwDemo::main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string conf;
    int port = 0;
    bool allowFraming = false;
    long startupDelayMs = 0;
    std::optional<std::string> startupError;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--allow-framing") {
            allowFraming = true;
            continue;
        }
        if (arg == "--development") {
            // Error pages show the failure's trace.
            fwPageInternalError::setShowsTrace(true);
            continue;
        }
        // The options that remain need a value, so one standing last on the command line is an
        // error. The flags above continue before this test and may stand last.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--bind") {
            host = value;
        } else if (arg == "--conf") {
            conf = value;
        } else if (arg == "--port") {
            long p = std::strtol(value.c_str(), &end, 10);
            // The test for an empty value is needed because strtol reads no digits from it and yet
            // leaves end at the terminator, which would pass as port 0.
            if (value.empty() || *end != '\0' || p < 0 || p > 65535)
                return usage();
            port = static_cast<int>(p);
        } else if (arg == "--startup-delay-ms") {
            startupDelayMs = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || startupDelayMs < 0)
                return usage();
        } else if (arg == "--startup-error") {
            startupError = value;
        } else {
            return usage();
        }
    }
    // All three settings objects are initialised before getObj below and before the server starts.
    // Without --conf they are told that there is no file.
    qorvel::commons::qorvelSettings::initByApp(!conf.empty(), conf);
    fwSettings::initByApp(!conf.empty(), conf);
    qorvel::sqllib::qvSQLSettings::initByApp(!conf.empty(), conf);
    // A database is used only with a settings file and only if configure accepts it; otherwise the
    // starter thread skips its preparation.
    const bool withDatabase = !conf.empty() && FwDemoDatabase::configure();
    auto settings = fwSettings::getObj();
    // The flag can only switch framing on; without it the value from the settings stays.
    if (allowFraming)
        settings->gAllowSiteToBeFramed.store(true);
    fwRunnerHandler::setWaitPageStyleSheet("/fwdemo.css");
    fwRunnerHandler::setWaitPageWayBack("/fw", "Back to the start page (the work goes on)");

    // Signals are taken by sigwait below: blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. Otherwise the signal could reach one of them and
    // end the process by its default action, without server.stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto options = settings->serverOptions();
    options.host = host;
    options.port = port;
    httpcontainer::fwHttpServer server(options, &FwDemo::dispatch);
    int bound = server.start();
    if (bound < 0) {
        std::fprintf(stderr, "fwdemo: cannot listen on %s:%d\n", host.c_str(), port);
        // _Exit does not flush the streams, so the message is flushed by hand here, as is the
        // output before the normal end.
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Prints the port actually bound, which matters for port 0, where the system chooses one. The
    // flush lets a program reading through a pipe see the line at once.
    std::printf("listening on http://%s:%d/\n", host.c_str(), bound);
    std::fflush(stdout);

    auto& gate = fwServletStartupCoordinator::getObj();
    // Runs the slow part of the start beside the server. Except for the gate, which is captured by
    // reference, its values are copied, as the thread is detached and not tied to main's
    // variables.
    std::thread starter([&gate, startupDelayMs, startupError, withDatabase] {
        std::this_thread::sleep_for(std::chrono::milliseconds(startupDelayMs));
        if (startupError) {
            gate.appCannotStartDueError(*startupError);
            // Leaves without appHasStarted, so the gate keeps the error it was given; a failed
            // database preparation ends the same way.
            return;
        }
        if (withDatabase) {
            // An exception that left the thread function would end the whole process, so it is
            // turned into a start-up error that visitors can be shown.
            try {
                FwDemoDatabase::prepare();
            } catch (const std::exception& e) {
                gate.appCannotStartDueError(std::string("The demo database cannot be prepared: ") +
                                            e.what());
                return;
            }
        }
        gate.appHasStarted();
    });
    starter.detach();

    int signal = 0;
    // Blocks main until SIGINT or SIGTERM arrives; which of them it was makes no difference.
    sigwait(&stopSignals, &signal);
    server.stop();
    std::fflush(stdout);
    // Ends at once without running static destructors, which the detached starter could otherwise
    // meet while it is still preparing the database.
    std::_Exit(0);
}

}  // namespace norvane::fwdemo
