/*
 * Pages and raw endpoints that show a web framework at work, from background runs to file upload.
 * A page is a singleton shared by all visitors, so what belongs to one visitor goes through
 * holders that are read and written with the link. In pages that take a form, handleForm changes
 * the state and writeBody renders from it. serveEndpoint sits beside the pages and picks a
 * function by path. The two runner endpoints find their run through runnerOf, which ties it to the
 * request, and results handed out are noted in a short list so that a refresh can be explained.
 */
#include "FwDemoRunnerPages.h"

#include "FwDemo.h"

#include "commons/fw/fwComn.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/fwRunnerHandler.h"
#include "commons/fw/fwSecurity.h"
#include "commons/fw/gholder/ViewServletDataHolder.h"
#include "commons/fw/multipart/qvFileUploadHandler.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace norvane::fwdemo {

using namespace qorvel::fw;
namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::cusTrilian;

namespace {

// Escapes text for element content. Attribute values go through formatForHtmlAttribute instead, as
// in submitButton.
std::string html(fwBrowserLink& link, const std::string& text) {
    return qc::formatForHtml(&link, text);
}

// Only the label is escaped. The name and id enter the markup as they are, so they must be plain
// identifiers, like the literals passed in this file. The name is what handleForm looks for to
// learn which button was pressed.
void submitButton(fwBrowserLink& link, const std::string& name, const std::string& id,
                  const std::string& label) {
    link.println("<input type=\"submit\" id=\"" + id + "\" name=\"" + name + "\" value=\"" +
                 qc::formatForHtmlAttribute(label) + "\">");
}

// A value that does not parse gives the fallback, while an explicit 0 is returned as 0. No range
// is applied, so a caller that needs limits must clamp the result, as DemoWaitPage does.
int32_t intParam(fwBrowserLink& link, const std::string& name, int32_t fallback) {
    qorvel::commons::ByRefInt value;
    return qc::tryStrToInt(link.getLinkParameter(name), value) ? value.value : fallback;
}

// A page whose access follows its declared rights.
class RightsDemoPage : public DemoPage {
public:
    using DemoPage::DemoPage;
    // Passing the page itself lets the verdict depend on what a subclass declared, such as the
    // rights array DemoRightPage fills in its constructor.
    [[nodiscard]] const cusTrilian& loginVerdict(fwBrowserLink& link) const override {
        return fwSecurity::isLoggedInStatusOkForPage(*this, &link);
    }
};

}  // namespace

// Works for "ms" milliseconds (at most 10 s) in ten steps on a runner thread, with progress.
class DemoWaitPage : public DemoPage {
public:
    static DemoWaitPage* Obj() { return &qorvel::commons::qvSingleton<DemoWaitPage>(); }
    DemoWaitPage()
        : DemoPage("DemoWaitPage", "Background work",
                   "Work on a background thread (ms=N in the address, 1,000 by default): past "
                   "three seconds the wait page shows its progress, then hands over to this "
                   "result.") {
        // Moves the work off the request's thread, which is what allows a wait page while
        // writeBody is still busy. DemoUploadPage leaves this flag alone because it must read the
        // container's request.
        gCallFromRealThread = false;
    }

protected:
    void writeBody(fwBrowserLink& link) override {
        // The clamp bounds how long a runner thread can be held: ms=-5 becomes 0 and ms=60000
        // becomes 10000.
        const int32_t ms = std::clamp(intParam(link, "ms", 1000), 0, 10000);
        // Any non-zero "fail" ends the run with an exception before tracking starts, so no
        // progress total has been set by then.
        if (intParam(link, "fail", 0))
            throw std::runtime_error("The background work failed");
        // The total must equal the number of loop rounds, since each round reports one increment.
        link.startProgressTracking(10);
        for (int i = 0; i < 10; ++i) {
            // Integer division: ms=1000 sleeps 100 ms a round, and anything below 10 does not
            // sleep at all.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
            link.progressInc();
        }
        link.progressFinish();
        link.println("<p id=\"result\">finished after " + std::to_string(ms) + " ms</p>");
    }
};

// Logs an E-user in with or without right 1, or out.
class DemoRightsLoginPage : public DemoPage {
public:
    static DemoRightsLoginPage* Obj() {
        return &qorvel::commons::qvSingleton<DemoRightsLoginPage>();
    }
    DemoRightsLoginPage()
        : DemoPage("DemoRightsLoginPage", "Log in with rights",
                   "Log in as the demo user with or without right 1, and see who the framework "
                   "thinks you are and what you may see.") {}

protected:
    // Only the presence of a button's parameter counts, not its value. A request with no known
    // button leaves the login as it was.
    void handleForm(fwBrowserLink& link) override {
        auto pressed = [&](const char* name) { return link.getLinkParameter(name).has_value(); };
        if (pressed("KVSB_DemoRightsLoginPage_withRight") ||
            pressed("KVSB_DemoRightsLoginPage_withoutRight")) {
            // Both login buttons share one call and differ only in this array: {1} with the right,
            // empty without it.
            fwRightsArray rights = pressed("KVSB_DemoRightsLoginPage_withRight")
                                       ? std::vector<int32_t>{1}
                                       : std::vector<int32_t>{};
            fwSecurity::setEUserLoggedInStatus(link, rights, 12, 34, "Erin", "Demo Org", true, {},
                                               {}, 0, {}, {}, {}, {}, {}, {}, true, {}, false);
        } else if (pressed("KVSB_DemoRightsLoginPage_logout")) {
            fwSecurity::setEUserLoggedOutStatus(link);
        }
    }
    void writeBody(fwBrowserLink& link) override {
        // The name can be absent or empty; both are shown as "nobody".
        auto name = fwComn::getCurrentEUserName(&link);
        link.println("<dl class=\"values\"><dt>User</dt><dd id=\"user\">" +
                     html(link, name && !name->empty() ? *name : std::string("nobody")) + "</dd>");
        // Asks the framework again instead of recalling the pressed button, so the page shows what
        // a rights check would answer now.
        link.println("<dt>Has right 1</dt><dd id=\"right1\">" +
                     std::string(fwSecurity::doesCurrentEUserHaveRight(&link, 1) ? "yes" : "no") +
                     "</dd>");
        // The clause is only displayed as escaped text here; this page runs no query with it.
        link.println("<dt>Rows the user owns (SQL)</dt><dd id=\"owner\">" +
                     html(link, fwComn::getOwnerSecuritySqlClause(&link, "OrgNo", "UserNo")) +
                     "</dd></dl>");
        submitButton(link, "KVSB_DemoRightsLoginPage_withRight", "withRight",
                     "Log in with right 1");
        submitButton(link, "KVSB_DemoRightsLoginPage_withoutRight", "withoutRight",
                     "Log in without rights");
        submitButton(link, "KVSB_DemoRightsLoginPage_logout", "logout", "Log out");
        link.println("<a id=\"toRight\" href=\"fw?to=DemoRightPage\">page needing right 1</a>");
    }
};

// Leaves refusal entirely to the verdict inherited from RightsDemoPage. writeBody makes no check
// of its own, so changing the base class to plain DemoPage would drop the link between the
// declared right and access.
class DemoRightPage : public RightsDemoPage {
public:
    static DemoRightPage* Obj() { return &qorvel::commons::qvSingleton<DemoRightPage>(); }
    DemoRightPage()
        : RightsDemoPage("DemoRightPage", "Right 1 only",
                         "A page that needs right 1: a visitor without it is refused.") {
        // Must stay the same number that DemoRightsLoginPage grants and tests, or its "Log in with
        // right 1" button would no longer open this page.
        gEUserRightsRequiredArray = std::vector<int32_t>{1};
    }

protected:
    void writeBody(fwBrowserLink& link) override {
        link.println("<p id=\"granted\">right 1 granted</p>");
    }
};

// Takes files (on the request's thread: the upload reads the container's request).
class DemoUploadPage : public DemoPage {
public:
    static DemoUploadPage* Obj() { return &qorvel::commons::qvSingleton<DemoUploadPage>(); }
    DemoUploadPage()
        : DemoPage("DemoUploadPage", "Upload",
                   "Send up to two files of at most 32 KB together; the page lists what "
                   "arrived.") {}

protected:
    // Turns the upload's outcome into two stored strings, which writeBody shows. The file contents
    // are used only for their size and are not stored by this page.
    void handleForm(fwBrowserLink& link) override {
        multipart::qvFileUploadFilePartHolder files;
        multipart::qvFileUploadParamPartHolder params;
        qorvel::commons::ByRefString error;
        // Held by reference because the outcome is recognised by its address below. A copy would
        // have another address and would never equal Ok_FilesPresent.
        const auto& result =
            multipart::qvFileUploadHandler::handleUploadOnExit(link, 32768, files, &params, error);
        // A success keeps the handler's leftover error text: say what happened instead.
        const std::string text = &result == &multipart::qvFileUploadResultType::Ok_FilesPresent
                                     ? std::to_string(files.size()) +
                                           (files.size() == 1 ? " file" : " files") + " uploaded"
                                     : error.value.value_or("");
        std::string report = std::string(result.toString()) + ": " + text;
        // Stored as finished markup that writeBody prints unescaped, so each file name, which the
        // browser supplies, has to be escaped while the list is built. The report is the opposite:
        // stored plain and escaped on output.
        std::string list;
        for (int32_t i = 0; i < files.size(); ++i) {
            const auto& f = files.get(i);
            list += "<li class=\"file\">" + html(link, f.gFileName.value_or("")) + " (" +
                    std::to_string(f.gFileContent.size()) + " bytes)</li>";
        }
        // Both values are replaced together, so the message and the list describe the same
        // submission.
        gReport.setString(link, report);
        gFiles.setString(link, list);
    }
    void writeBody(fwBrowserLink& link) override {
        // The standard frame writes a plain form; the files need a multipart one.
        link.println("<script>document.Form1.enctype='multipart/form-data';</script>");
        link.println("<p id=\"uploadResult\">" + html(link, gReport.getString(link)) + "</p>");
        link.println("<ul id=\"files\">" + gFiles.getString(link) + "</ul>");
        labelled(link, "First file",
                 [&] { link.println("<input type=\"file\" id=\"file1\" name=\"file1\">"); });
        labelled(link, "Second file",
                 [&] { link.println("<input type=\"file\" id=\"file2\" name=\"file2\">"); });
        submitButton(link, "KVSB_DemoUploadPage_send", "send", "Upload");
    }

private:
    // The page object serves all sessions at once. These members only give access to a value
    // through the link; a plain string member would mix visitors' results.
    const fwStringHolder gReport{*this, "report"};
    const fwStringHolder gFiles{*this, "files"};
};

// Stores a small CSV document per click and links to it.
class DemoViewDataPage : public DemoPage {
public:
    static DemoViewDataPage* Obj() { return &qorvel::commons::qvSingleton<DemoViewDataPage>(); }
    DemoViewDataPage()
        : DemoPage("DemoViewDataPage", "View data",
                   "Each click stores a small CSV document for this session and links to it; "
                   "no other session can open it.") {}

protected:
    void handleForm(fwBrowserLink& link) override {
        const std::string csv = "user,clicks\n" + qc::ss(fwComn::getCurrentEUserName(&link)) + "," +
                                std::to_string(gLastId.getInt(link) + 1) + "\n";
        // Keeps just the newest id, so the page links to the latest document and an earlier one
        // loses its link here.
        gLastId.setInt(link, gholder::ViewServletDataHolder::getObj().add(
                                 link, "text/csv", std::vector<uint8_t>(csv.begin(), csv.end())));
    }
    void writeBody(fwBrowserLink& link) override {
        // An id of 0 means no document has been made yet, and the link is left out.
        if (int32_t id = gLastId.getInt(link))
            link.println("<a id=\"doc\" href=\"viewdata?id=" + std::to_string(id) + "\">document " +
                         std::to_string(id) + "</a>");
        submitButton(link, "KVSB_DemoViewDataPage_make", "make", "Make a document");
    }

private:
    const fwIntHolder gLastId{*this, "lastId"};
};

// One caption in the session's language, and a switch to the next language.
class DemoLanguagePage : public DemoPage {
public:
    static DemoLanguagePage* Obj() { return &qorvel::commons::qvSingleton<DemoLanguagePage>(); }
    DemoLanguagePage()
        : DemoPage("DemoLanguagePage", "Language",
                   "One greeting in the session's language; the button switches to the next "
                   "language (Arabic is written right to left).") {
        using vlanguage::EnVLanguage;
        // The cache hangs on the shared language object, not on a session, so a table that is
        // already there is kept. The second line carries the same ^1 placeholder as the English
        // default in writeBody.
        if (!EnVLanguage::Arabic.getCache()) {
            qorvel::commons::StringList lines;
            for (const char* line : {"~1",
                                     "\xD8\xB5\xD8\xA8\xD8\xA7\xD8\xAD "
                                     "\xD8\xA7\xD9\x84\xD8\xAE\xD9\x8A\xD8\xB1 ^1"})
                lines.add(std::string(line));
            // If loading gives no table, the cache is left unset and the page is still
            // constructed.
            if (auto table = vlanguage::fwVLanguageComn::loadLinesToCache("demo", lines, 10))
                EnVLanguage::Arabic.setCache(std::move(table));
        }
    }

protected:
    // Steps from the session's current language to its successor, so repeated presses move through
    // the languages one at a time.
    void handleForm(fwBrowserLink& link) override {
        if (link.getLinkParameter("KVSB_DemoLanguagePage_switch"))
            vlanguage::fwVLanguageComn::setVLanguage(
                link, vlanguage::fwVLanguageComn::getVLanguage(link).getNextLanguage());
    }
    void writeBody(fwBrowserLink& link) override {
        const auto& language = vlanguage::fwVLanguageComn::getVLanguage(link);
        // Asks for text 1, supplying the English wording as the default and "Erin" as the value
        // for ^1. The result may be empty, which writeBody turns into an empty greeting.
        auto text = vlanguage::fwVLanguageComn::translateTextForLanguage(
            link, 1, std::string("Good morning ^1"), std::string("Erin"), {}, {}, {}, {}, {}, 1);
        link.println("<p>Language: <span id=\"language\">" + html(link, language.getDisplayName()) +
                     "</span></p>");
        // The direction is set on this paragraph alone, so the rest of the page keeps its layout
        // when the language changes.
        link.println(std::string("<p id=\"greeting\" dir=\"") +
                     (language.getIsRTL() ? "rtl" : "ltr") + "\">" + html(link, text.value_or("")) +
                     "</p>");
        submitButton(link, "KVSB_DemoLanguagePage_switch", "switch", "Next language");
    }
};

// Ties a page's full name to its Obj accessor. A page added to this file needs a line of its own
// here.
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoWaitPage, DemoWaitPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoRightsLoginPage, DemoRightsLoginPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoRightPage, DemoRightPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoUploadPage, DemoUploadPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoViewDataPage, DemoViewDataPage::Obj);
QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoLanguagePage, DemoLanguagePage::Obj);

namespace {

// Gives nothing when the parameter is missing, has no values or does not parse; of repeated values
// the first is used. The name is passed in because the endpoints spell it differently: "runnerid"
// for the form, "RunnerID" for the progress frame.
std::optional<int32_t> runnerIdOf(httpcontainer::fwHttpRequest& request, const char* param) {
    auto values = request.getParameterValues(param);
    qorvel::commons::ByRefInt id;
    if (!values || values->empty() || !qc::tryStrToInt(values->front(), id))
        return std::nullopt;
    return id.value;
}

// Look runners up through here, since the handler checks the id against the request. Null covers
// both an unusable id and a refused or unknown one, so callers cannot tell these apart.
std::shared_ptr<fwRunner> runnerOf(httpcontainer::fwHttpRequest& request,
                                   const std::optional<int32_t>& id) {
    return id ? fwRunnerHandler::getObj().getRunnerWithSecurityCheck(*id, request) : nullptr;
}

// One answer for every cause, so the reply does not reveal whether a runner with that id exists
// for someone else.
void unknownRunner(httpcontainer::fwHttpResponse& response) {
    FwDemoFrame::writeMessage(response, 403, "Unknown runner",
                              "This background work is not this session's, or it is over.");
}

// The session's last delivered results, "id page" lines, newest last: a refresh of a result
// already shown is told so. Eight cover the tabs one user keeps open.
const fwStringHolder& deliveredRuns() {
    // Belongs to no single page, so it is keyed by the namespace name. As a local static it is
    // built on first use and does not depend on the order of static initialisation.
    static const fwStringHolder holder{"norvane::fwdemo", "deliveredRuns"};
    return holder;
}
// Signed to match what std::count returns, which keeps the comparison below free of mixed signs.
constexpr std::ptrdiff_t kDeliveredRunsKept = 8;

// Appends one line such as "17 DemoWaitPage". Every entry must end with a newline, because the
// trimming below counts newlines as entries.
void rememberDelivered(fwBrowserLink& link, const fwRunner& runner) {
    std::string lines = deliveredRuns().getString(link) + std::to_string(runner.getRunnerID()) +
                        " " + runner.getSourcePageName() + "\n";
    // Drops lines from the front, where the oldest are: a ninth entry pushes out the first.
    while (std::count(lines.begin(), lines.end(), '\n') > kDeliveredRunsKept)
        lines.erase(0, lines.find('\n') + 1);
    deliveredRuns().setString(link, lines);
}

// Finds the page name stored for a runner id, or nothing if the id was not delivered or has been
// trimmed away. The search runs to the end, so the newest of several matches wins.
std::optional<std::string> deliveredPage(fwBrowserLink& link, int32_t id) {
    const std::string lines = deliveredRuns().getString(link);
    // The trailing space makes the id match as a whole: "1 " does not match a line starting "12 ".
    const std::string prefix = std::to_string(id) + " ";
    std::optional<std::string> page;
    for (size_t start = 0, end; start < lines.size(); start = end + 1) {
        end = lines.find('\n', start);
        // Also accepts a last line without a newline, and guarantees that start moves past the end
        // and the loop stops.
        if (end == std::string::npos)
            end = lines.size();
        // For id 17 the prefix is three characters long, so "17 DemoWaitPage" yields
        // "DemoWaitPage".
        if (lines.compare(start, prefix.size(), prefix) == 0)
            page = lines.substr(start + prefix.size(), end - start - prefix.size());
    }
    return page;
}

// Answers the wait page's form in one of four ways: the result, another wait page, a failure page,
// or a message that there is nothing to collect (410 if it was delivered earlier, otherwise 403).
void collectResult(httpcontainer::fwHttpRequest& request, httpcontainer::fwHttpResponse& response) {
    const auto id = runnerIdOf(request, "runnerid");
    // This shared pointer keeps the runner alive to the end of the function, so its id and page
    // can still be read after delivery.
    auto runner = runnerOf(request, id);
    // Built before the runner is checked because both outcomes need it to reach the session's
    // delivered list.
    fwBrowserLink link(&request, &response, false, "fwGetPostWaitPage");
    if (!runner) {
        const auto page = id ? deliveredPage(link, *id) : std::nullopt;
        if (!page) {
            unknownRunner(response);
            return;
        }
        // The result went to this session once and is not kept: a refresh gets this page.
        FwDemoFrame::writeMessagePage(
            response, 410, "Result already shown",
            "<p class=\"message\">The result of this background work was shown once and is "
            "not kept.</p>\n<p><a id=\"again\" href=\"fw?to=" +
                qc::formatForHtmlAttribute(*page) + "\">Back to the page</a> (it runs again)</p>");
        return;
    }
    try {
        // Only a true answer counts as delivered. On false the wait page goes out again with the
        // same runner id, so the browser can ask once more.
        if (fwRunnerHandler::getObj().deliverResult(runner, response))
            rememberDelivered(link, *runner);
        else
            fwRunnerHandler::displayTempWaitPage(response, runner->getRunnerID(),
                                                 runner->getSourcePage().getTitle());
    } catch (...) {
        // A failure is recorded like a result, so that a refresh can get the "already shown" page
        // instead of "Unknown runner".
        rememberDelivered(link, *runner);
        // Discards whatever was written before the exception, so the failure page does not follow
        // half a result.
        response.resetBody();
        FwDemoFrame::writeFailure(link, response,
                                  "The page \"" + runner->getSourcePage().getTitle() + "\" failed",
                                  std::current_exception());
    }
}

// Renders the small frame inside the wait page. It only reads the runner's state and does not
// collect the result.
void progressBar(httpcontainer::fwHttpRequest& request, httpcontainer::fwHttpResponse& response) {
    auto runner = runnerOf(request, runnerIdOf(request, "RunnerID"));
    if (!runner) {
        unknownRunner(response);
        return;
    }
    // There may be no tracker, for instance before the page calls startProgressTracking; the bar
    // then stands at 0.
    const auto tracker = runner->getProgressTrackerShared();
    const int32_t perc = tracker ? tracker->getPercentage() : 0;
    // Completion is taken from the thread, not from the percentage, so a run that failed early or
    // never tracked progress still ends the refreshing.
    const bool done = runner->hasThreadCompleted();
    std::string page = "<html><head><link rel=\"stylesheet\" href=\"/fwdemo.css\">";
    // Refreshes itself until the run is over, then hands over to the wait page's form. The bar
    // and its percentage sit side by side: the wait page's frame is one line high.
    page += done ? "</head><body class=\"progress\" onload=\"parent.SubmitThisPageFromFrame()\">"
                 : "<meta http-equiv=\"refresh\" content=\"1\"></head><body class=\"progress\">";
    page += "<div class=\"track\"><div id=\"bar\" style=\"width:" + std::to_string(perc) +
            "%\"></div></div><span id=\"perc\">" + std::to_string(perc) +
            "%</span></body></html>\n";
    response.getWriter().write(page);
}

// Looks the document up with the link, so the session takes part in the search. A missing or
// unreadable id becomes 0, the value DemoViewDataPage uses for "no document".
void viewData(httpcontainer::fwHttpRequest& request, httpcontainer::fwHttpResponse& response) {
    fwBrowserLink link(&request, &response, false, "viewdata");
    auto entry =
        gholder::ViewServletDataHolder::getObj().getEntryForID(link, intParam(link, "id", 0));
    if (!entry) {
        FwDemoFrame::writeMessage(response, 404, "No such document",
                                  "This session has no document of that number.");
        return;
    }
    response.setContentType(entry->getContentType());
    // The view below copies nothing and points into the entry, which must stay in scope until the
    // write is done. Its explicit length lets zero bytes through.
    const auto& data = entry->getData();
    response.getOutputStream().write(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace

// Paths must match exactly, leading slash included. False means the response is untouched and the
// caller may go on serving the request; error answers such as 403 or 404 still count as handled
// and give true.
bool FwDemoRunnerPages::serveEndpoint(httpcontainer::fwHttpRequest& request,
                                      httpcontainer::fwHttpResponse& response) {
    const std::string path = request.getPath();
    if (path == "/fwGetPostWaitPage")
        collectResult(request, response);
    else if (path == "/fwRunnerProgressBar")
        progressBar(request, response);
    else if (path == "/viewdata")
        viewData(request, response);
    else
        return false;
    return true;
}

}  // namespace norvane::fwdemo
