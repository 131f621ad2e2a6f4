/*
 * Executes page requests and keeps the runs that outlast the first wait until a later request
 * collects them. doExecInNewThread either runs the page on the request's own thread or lists a
 * runner, starts it and waits; a run that is not done in time is answered with a wait page
 * carrying the runner id. getRunnerWithSecurityCheck turns that id back into a runner, and
 * deliverResult unlists it and writes its output. A cleaner thread drops finished runs that nobody
 * collected. The slot list and its count change together under gLock.
 */
#include "commons/fw/fwRunnerHandler.h"

#include "commons/fw/fwPage.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

#include <cstdio>
#include <mutex>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

// The cleaner starts once, after the shared object is built. A handler constructed directly has no
// cleaner until start() is called.
fwRunnerHandler& fwRunnerHandler::getObj() {
    static commons::qvProcessLifetime<fwRunnerHandler> obj;
    static std::once_flag started;
    std::call_once(started, [] { obj->start(); });
    return *obj;
}

fwRunnerHandler::fwRunnerHandler(std::shared_ptr<commons::qvClock> clock, int32_t maxPerSession,
                                 int32_t maxInAll)
    : gClock(std::move(clock)), gMaxPerSession(maxPerSession), gMaxInAll(maxInAll) {}

// The join must not hold gLock: the cleaner needs that lock to see the shutdown flag and leave its
// loop.
fwRunnerHandler::~fwRunnerHandler() {
    shutdown();
    if (gCleaner.joinable())
        gCleaner.join();
}

// Does nothing when a cleaner exists already or shutdown has begun, so repeated calls are
// harmless.
void fwRunnerHandler::start() {
    commons::qvLockGuard guard(gLock);
    if (!gCleaner.joinable() && !gShutdown)
        gCleaner = std::thread([this] { runCleaner(); });
}

void fwRunnerHandler::shutdown() {
    {
        // Setting the flag under the lock keeps the cleaner from missing the wake-up between
        // testing the flag and going to sleep.
        commons::qvLockGuard guard(gLock);
        gShutdown = true;
    }
    gWake.notify_all();
}

void fwRunnerHandler::runCleaner() {
    commons::qvUniqueLock lock(gLock);
    while (!gShutdown) {
        // cleanRunnersList takes gLock itself, so the loop has to let go of it first and take it
        // again for the wait. A shutdown during the cleaning is seen by the wait's predicate at
        // once.
        lock.native().unlock();
        cleanRunnersList();
        lock.native().lock();
        gClock->waitFor(gWake, lock.native(), kCleanIntervalMs,
                        [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return gShutdown; });
    }
}

void fwRunnerHandler::cleanRunnersList() {
    commons::qvLockGuard guard(gLock);
    try {
        // Slots are emptied, not erased: erasing one would shift the others and make the indexes
        // stored in their runners wrong.
        for (size_t i = 0; i < gRunnersOL.size(); ++i) {
            if (gRunnersOL[i] && gRunnersOL[i]->isReadyToFree()) {
                gRunnersOL[i].reset();
                --gRunnerCount;
            }
        }
    } catch (const std::exception& e) {
        qc::ierr(std::string("Exception when cleaning go runners") + e.what());
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// Call with gLock held. Takes the lowest empty slot and grows the list only when there is none:
// with slots 0 and 2 in use out of three, it returns 1.
int32_t fwRunnerHandler::getIndexOfFreeRunnerLocation() {
    for (size_t i = 0; i < gRunnersOL.size(); ++i) {
        if (!gRunnersOL[i])
            return static_cast<int32_t>(i);
    }
    gRunnersOL.emplace_back();
    const size_t last = gRunnersOL.size() - 1;
    if (gRunnersOL[last])
        qc::showInternalError("CRITICAL ERROR: Found a non-null runner after adding a new entry!");
    return static_cast<int32_t>(last);
}

// Call with gLock held. The runner remembers its slot so that removeRunner needs no search.
int32_t fwRunnerHandler::insertRunnerIntoFreeLocation(const std::shared_ptr<fwRunner>& runner) {
    const int32_t index = getIndexOfFreeRunnerLocation();
    gRunnersOL[static_cast<size_t>(index)] = runner;
    ++gRunnerCount;
    runner->setIndexInRunnersList(index);
    return index;
}

void fwRunnerHandler::removeRunner(const fwRunner& runner) {
    commons::qvLockGuard guard(gLock);
    // A runner keeps its index after removal, and the slot may since have gone to another runner.
    // Comparing the pointer makes a second removal do nothing and keeps the count right.
    const int32_t index = runner.getIndexInRunnersList();
    if (index >= 0 && static_cast<size_t>(index) < gRunnersOL.size() &&
        gRunnersOL[static_cast<size_t>(index)].get() == &runner) {
        gRunnersOL[static_cast<size_t>(index)].reset();
        --gRunnerCount;
    }
}

void fwRunnerHandler::doExecInNewThread(ContainerRequest& request, ContainerResponse& response,
                                        bool isPost, const std::string& pageName, fwPage& page,
                                        bool fromType) {
    const bool onRequestThread = page.gCallFromRealThread;
    auto link = std::make_unique<fwBrowserLink>(&request, &response, !onRequestThread, pageName);
    link->gIsPost = isPost;
    // The runner shares the handler's clock, so its completion time and the age check made by the
    // cleaner come from the same source.
    auto runner = std::make_shared<fwRunner>(std::move(link), pageName, page, fromType, gClock);
    if (onRequestThread) {
        // Nobody comes back for a request-thread run: it never enters the list.
        runner->runJobManually();
        // run() catches what the page raises and stores it; rethrowing brings it back to the
        // caller as if the page had been called directly.
        if (auto failure = runner->getExceptionObject())
            std::rethrow_exception(failure);
        return;
    }
    {
        // Counting and inserting happen under one lock, so two requests cannot both take the last
        // place. Finished runs count as well until they are collected or cleaned away.
        commons::qvLockGuard guard(gLock);
        size_t ofSession = 0;
        for (const auto& r : gRunnersOL) {
            if (r && r->getCreatorSession() == runner->getCreatorSession())
                ++ofSession;
        }
        // With gMaxPerSession at 3, a session that already has three listed runs gets status 503
        // for the fourth, whose page is never started.
        if (gRunnerCount >= static_cast<size_t>(gMaxInAll) ||
            ofSession >= static_cast<size_t>(gMaxPerSession)) {
            response.setStatus(503);
            response.setContentType("text/plain");
            response.getWriter().write("Too many pages are running; try again later.\n");
            return;
        }
        insertRunnerIntoFreeLocation(runner);
    }
    bool finished = false;
    // Starting can throw after the thread is already running, for example on a negative wait
    // setting. Unlisting the runner is still possible then, because the thread holds its own
    // reference.
    try {
        finished = runner->startThreadAndWaitToCompleteOrTimeout();
    } catch (...) {
        // The thread runs on; its result is never collected.
        removeRunner(*runner);
        throw;
    }
    if (finished) {
        deliverResult(runner, response);
        return;
    }
    // The runner stays listed here, even if it finishes just after the timeout, so that the id in
    // the wait page can lead back to it.
    displayTempWaitPage(response, runner->getRunnerID(), page.getTitle());
}

bool fwRunnerHandler::deliverResult(const std::shared_ptr<fwRunner>& runner,
                                    ContainerResponse& response) {
    // Must come first: until completion the link belongs to the runner thread. A false return
    // leaves the runner listed for another try.
    if (!runner->hasThreadCompleted())
        return false;
    // Unlisting before the rethrow frees the slot for failed pages too. The caller's shared
    // pointer keeps the runner alive while its output is written, and a later lookup of the id
    // finds nothing.
    removeRunner(*runner);
    if (auto failure = runner->getExceptionObject())
        std::rethrow_exception(failure);
    writeResult(*runner, response);
    return true;
}

// Content type and encoding are set before the body, since a response may send its headers once
// output begins. What the page did not specify is left as the response has it.
void fwRunnerHandler::writeResult(fwRunner& runner, ContainerResponse& response) {
    fwBrowserLink& link = runner.getLink();
    if (const auto& type = link.getSpecifiedContentType())
        response.setContentType(*type);
    if (const auto& encoding = link.getSpecifiedCharacterEncoding())
        response.setCharacterEncoding(*encoding);
    link.printCachedOutputToResponse(response);
}

// Returns null both for an unknown id and for a runner of another session, so the caller cannot
// tell the two apart.
std::shared_ptr<fwRunner> fwRunnerHandler::getRunnerWithSecurityCheck(int32_t runnerId,
                                                                      ContainerRequest& request) {
    std::shared_ptr<fwRunner> found;
    {
        commons::qvLockGuard guard(gLock);
        for (const auto& r : gRunnersOL) {
            if (r && r->getRunnerID() == runnerId) {
                // The shared copy keeps the runner alive after the unlock, even if the cleaner
                // empties its slot meanwhile.
                found = r;
                break;
            }
        }
    }
    if (!found)
        return nullptr;
    // Anything thrown during the check counts as a refusal.
    try {
        if (!doSecurityCheckOnRunner(*found, request))
            return nullptr;
    } catch (...) {
        qc::debugMessage("Invalid index in getRunnerWithSecurityCheck");
        return nullptr;
    }
    return found;
}

bool fwRunnerHandler::doSecurityCheckOnRunner(const fwRunner& runner, ContainerRequest& request) {
    // Runner ids are small consecutive numbers, so knowing one is not enough: the request must
    // belong to the very session object that started the run.
    if (request.getSession(true) != runner.getCreatorSession()) {
        qc::debugMessage("Sessions not the same in goRunnerHandler.doSecurityCheckOnRunner");
        return false;
    }
    return true;
}

size_t fwRunnerHandler::runnerCount() const {
    commons::qvLockGuard guard(gLock);
    return gRunnerCount;
}

// Counts empty slots too, so it can exceed runnerCount().
size_t fwRunnerHandler::slotCount() const {
    commons::qvLockGuard guard(gLock);
    return gRunnersOL.size();
}

namespace {

// Appearance settings shared by all wait pages; each field is read and written under the struct's
// own lock.
struct WaitPageStyle {
    commons::qvMutex gLock;
    std::optional<std::string> gHref QV_GUARDED_BY(gLock);
    std::optional<std::string> gWayBackHref QV_GUARDED_BY(gLock);
    std::string gWayBackCaption QV_GUARDED_BY(gLock);
};

WaitPageStyle& waitPageStyle() {
    // Never destroyed: request threads may still write a wait page at process end.
    static auto* style = new WaitPageStyle();
    return *style;
}

}  // namespace

void fwRunnerHandler::setWaitPageStyleSheet(std::optional<std::string> href) {
    WaitPageStyle& style = waitPageStyle();
    commons::qvLockGuard guard(style.gLock);
    style.gHref = std::move(href);
}

std::optional<std::string> fwRunnerHandler::getWaitPageStyleSheet() {
    WaitPageStyle& style = waitPageStyle();
    commons::qvLockGuard guard(style.gLock);
    return style.gHref;
}

// Link and caption change under one lock, so no page pairs a new link with an old caption. Without
// a link the caption is not used.
void fwRunnerHandler::setWaitPageWayBack(std::optional<std::string> href, std::string caption) {
    WaitPageStyle& style = waitPageStyle();
    commons::qvLockGuard guard(style.gLock);
    style.gWayBackHref = std::move(href);
    style.gWayBackCaption = std::move(caption);
}

// Builds the whole page in one string and writes it once. Several pieces leave elements open that
// later pieces close, so their order matters.
void fwRunnerHandler::displayTempWaitPage(ContainerResponse& response, int32_t runnerId,
                                          std::string_view waitingFor) {
    static constexpr const char* kHead[] = {
        "<html>",
        "<head>",
        "<title>Please Wait</title>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
    };
    // The last entry opens Form1, which must come before the hidden runner id; the final append
    // closes it.
    static constexpr const char* kScript[] = {
        "<script language=\"javascript\">",
        "<!--",
        "function doimgbtnformsubmit()",
        "{",
        "   document.form1.submit();",
        "}",
        " ",
        "function SubmitThisPageFromFrame()",
        "{",
        "  // parent.top.",
        "    document.Form1.submit();",
        "}",
        "//-->",
        "</script>",
        "</head>",
        "<body bgcolor=\"#FFFFFF\" text=\"#000000\">",
        "         <form name=\"Form1\" method=\"post\" action=\"fwGetPostWaitPage\">",
    };
    static constexpr const char* kTable[] = {
        "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">",
        "  <tr>",
        "    <td>",
        "      <p>&nbsp;</p>",
        "      <p>&nbsp;</p>",
        "      <p>&nbsp;</p>",
        "    </td>",
        "  </tr>",
        "  <tr>",
        "    <td>",
    };
    static constexpr const char* kWords[] = {
        "      <div align=\"center\"><font face=\"Arial, Helvetica, sans-serif\"><b><font "
        "color=\"#990000\">Please ",
        "        wait</font></b></font></div>",
    };
    static constexpr const char* kTableEnd[] = {
        "    </td>",
        "  </tr>",
    };
    const std::string id = std::to_string(runnerId);
    std::optional<std::string> styleSheet;
    std::optional<std::string> wayBackHref;
    std::string wayBackCaption;
    {
        // Copies the settings in one step, so the page is built from a consistent set without
        // holding the lock.
        WaitPageStyle& style = waitPageStyle();
        commons::qvLockGuard guard(style.gLock);
        styleSheet = style.gHref;
        wayBackHref = style.gWayBackHref;
        wayBackCaption = style.gWayBackCaption;
    }
    std::string page;
    for (const char* line : kHead)
        page.append(line).append("\n");
    if (styleSheet)
        page.append("<link rel=\"stylesheet\" href=\"" + qc::formatForHtmlAttribute(*styleSheet) +
                    "\">\n");
    for (const char* line : kScript)
        page.append(line).append("\n");
    // The id goes out twice: here as the field posted to fwGetPostWaitPage, and below in the
    // address of the progress frame.
    page.append("<input type=\"hidden\" name=\"runnerid\" value=\"" + id + "\">\n");
    for (const char* line : kTable)
        page.append(line).append("\n");
    // The heading, the awaited page's title and the way back appear only with a style sheet;
    // otherwise the plain kWords text stands alone.
    if (styleSheet) {
        page.append("      <h1 class=\"fwPleaseWait\">Please wait</h1>\n");
        if (!waitingFor.empty())
            page.append("      <p class=\"fwWaitingFor\">Preparing &ldquo;" +
                        qc::formatForHtml(nullptr, std::string(waitingFor)) +
                        "&rdquo;: it shows here as soon as it is ready.</p>\n");
        if (wayBackHref)
            page.append("      <p class=\"fwWayBack\"><a id=\"fwWayBack\" href=\"" +
                        qc::formatForHtmlAttribute(*wayBackHref) + "\">" +
                        qc::formatForHtml(nullptr, wayBackCaption) + "</a></p>\n");
    } else {
        for (const char* line : kWords)
            page.append(line).append("\n");
    }
    for (const char* line : kTableEnd)
        page.append(line).append("\n");
    // The icon adds its own row, so it has to come before the table is closed.
    if (auto icon = fwEmbeddedSettings::getPleaseWaitIconPathAndName()) {
        page.append("  <tr>\n    <td>\n      <div align=\"center\"><br><br><br>\n");
        page.append("      <img src=\"" + *icon + "\">\n");
        page.append("        </div>\n    </td>\n  </tr>\n");
    }
    page.append("</table>\n<p>&nbsp;</p>\n");
    page.append("<p><iframe align=\"center\" height=\"30\" width=\"320\" scrolling=\"no\"");
    page.append(" frameborder=\"0\" src=\"fwRunnerProgressBar?RunnerID=" + id + "\"></iframe></p>");
    page.append("</form>\n</body>\n</html>\n");
    response.getWriter().write(page);
}

}  // namespace qorvel::fw
