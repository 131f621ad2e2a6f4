/*
 * Runs test pages through the runner and its handler and checks where the output, the failure and
 * the progress of each run end up. A page that ends within the wait limit is written straight to
 * the response; a slower one leaves a wait page, and the test reads the runner id from it to look
 * the runner up and deliver its result later. One test page with atomic switches plays both fast
 * and slow pages. The wait limit, the icon and the wait page style are shared by the whole
 * process, so tests that change them put them back. Runner threads use the page by reference,
 * which is why tests wait for completion before leaving a scope.
 */
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"

#include "commons/fw/fwPage.h"
#include "commons/fw/fwProgressTracker.h"
#include "commons/fw/fwRunner.h"
#include "commons/fw/fwRunnerHandler.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace qorvel::fw;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;

// Initialising this constant runs the lambda once, ahead of the test bodies, so no test has to
// prepare the settings itself. Fresh settings come first, then initialisation with no path, then
// the first getObj.
const bool kSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    fwSettings::initByApp(false, std::nullopt);
    (void)fwSettings::getObj();
    qorvel::commons::qorvelSettings::getObj()->gShowInternalErrors = true;
    return true;
}();

// Sets the shared wait limit for one scope. The destructor stores 3000 rather than the former
// value, so guards should follow one another and not nest: after an inner one ends, the outer
// scope would run with 3000.
struct WaitSetting {
    explicit WaitSetting(int32_t ms) {
        fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS.store(ms);
    }
    ~WaitSetting() { fwSettings::getObj()->gWebShowsWaitPageIfNotCompletedWithinMS.store(3000); }
};

// Writes "regen"/"exit"; waits for release when gated; steps a tracker of 4; may fail.
class TestPage : public fwPage {
public:
    // With realThread true the handler runs the page on the calling thread and its list of runners
    // stays empty.
    explicit TestPage(bool realThread = false) : fwPage("TestPage", "Test") {
        gCallFromRealThread = realThread;
    }
    // The printed word shows which way a run went in: a runner made with from set to true gives
    // "exit", one with false gives "regen". Generate and regenerate print the same word, so the
    // output can't tell those two apart.
    void doExit(fwBrowserLink& link) override { body(link, "exit"); }
    void doGenerate(fwBrowserLink& link) override { body(link, "regen"); }
    void doRegenerate(fwBrowserLink& link) override { body(link, "regen"); }
    bool isPageParamRegeneratable(const std::string&) const override { return true; }
    bool isPageParamWithValueRegeneratable(const std::string&, const std::string&) const override {
        return true;
    }
    // Both hooks stay empty because the three overrides above write the output themselves and
    // never call them.
    void onExit(fwBrowserLink&) override {}
    void onGenerate(fwBrowserLink&) override {}

    // The test thread changes these while a runner thread may be reading them, hence the atomics.
    // The page is held only while gated is true and released is false, so changing either one lets
    // it go on.
    std::atomic<bool> gated{false};
    std::atomic<bool> released{false};
    std::atomic<bool> fail{false};
    std::atomic<bool> track{false};

private:
    // The order matters to the tests. The first progress step comes before the gate, so a held
    // page already shows 1 of 4, or 25 percent. The text comes after the gate, so a held page has
    // printed nothing. The throw comes last, so a failing page has still left its output behind.
    void body(fwBrowserLink& link, const char* what) {
        if (track.load()) {
            link.startProgressTracking(4);
            link.progressInc();
        }
        // A held page looks at its switches again about every millisecond and has no time limit of
        // its own. A test that gates a page must let it go, or its thread stays in this loop.
        while (gated.load() && !released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        link.setContentType("text/x-test");
        link.print(what);
        if (track.load())
            link.progressFinish();
        if (fail.load())
            throw std::runtime_error("page failed");
    }
};

TEST(fwProgressTracker, PercentageTable) {
    norvane::testsupport::DiagnosticsCapture diag;
    // The percentage is the distance from min over the whole range, with the fraction cut off: 2
    // of 3 gives 66, not 67. 29 and 57 of 100 catch arithmetic in doubles, where 0.29 * 100 falls
    // just below 29 and would be cut to 28. An empty range gives 0 with no message, while 5 of 4
    // and 9 in 10 to 20 are held to 100 and 0 and reported.
    struct Case {
        int32_t min, max, current, expected;
        const char* report;
    } cases[] = {
        {10, 20, 15, 50, nullptr},
        {0, 3, 1, 33, nullptr},
        {0, 3, 2, 66, nullptr},
        {0, 100, 29, 29, nullptr},
        {0, 100, 57, 57, nullptr},
        {5, 5, 99, 0, nullptr},
        {0, 4, 5, 100, "Perc was more than 100 in fwProgressTracker"},
        {10, 20, 9, 0, "Perc was less than 0 in fwProgressTracker"},
    };
    for (const auto& c : cases) {
        fwProgressTracker t(c.min, c.max);
        t.setCurrentValue(c.current);
        // The capture keeps growing over the loop, so the text from before the call is cut off to
        // see just what this case added.
        std::string before = diag.text();
        EXPECT_EQ(t.getPercentage(), c.expected) << c.min << " " << c.max << " " << c.current;
        std::string added = diag.text().substr(before.size());
        if (c.report)
            EXPECT_NE(added.find(c.report), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    // With one argument the range starts at 0, so one step of 50 is 2 percent. finish brings the
    // value to 100 percent without the other 49 steps.
    fwProgressTracker t(50);
    EXPECT_EQ(t.getPercentage(), 0);
    t.inc();
    EXPECT_EQ(t.getPercentage(), 2);
    EXPECT_FALSE(t.isFinished());
    t.finish();
    EXPECT_TRUE(t.isFinished());
    EXPECT_EQ(t.getPercentage(), 100);
}

TEST(fwRunnerIDGenerator, WrapsAfterTheLastId) {
    auto& g = fwRunnerIDGenerator::getObj();
    // Starts one below the last id, so the next call returns 2147483643 and the one after it goes
    // back to 1, skipping 0. The generator is shared by the process, so tests that run later here
    // get small ids; they read the id from the wait page and don't assume one.
    g.setLastGeneratedRunnerID(2147483642);
    EXPECT_EQ(g.getNewRunnerID(), 2147483643);
    EXPECT_EQ(g.getNewRunnerID(), 1);
    EXPECT_EQ(g.getNewRunnerID(), 2);
}

std::shared_ptr<fwRunner> makeRunner(
    FakeRequest& req, FakeResponse& res, fwPage& page, bool from,
    std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system()) {
    // The link is built from the plain addresses of the request and response, and the page goes in
    // by reference. The caller keeps all three alive until the run has ended.
    return std::make_shared<fwRunner>(std::make_unique<fwBrowserLink>(&req, &res, true, "P"), "P",
                                      page, from, clock);
}

TEST(fwRunner, RecordsFailureCompletionAndExpiry) {
    // A manual clock makes the completion time and the expiry limit exact, with no sleeping.
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(1000000, 0);
    FakeRequest req;
    FakeResponse res;
    TestPage page;
    page.fail = true;
    auto r = makeRunner(req, res, page, true, clock);
    // A runner made directly, not through a handler, has no place in a list, which -1 stands for.
    EXPECT_EQ(r->getIndexInRunnersList(), -1);
    EXPECT_EQ(r->getCreatorSession(), req.session);
    EXPECT_FALSE(r->isReadyToFree());
    // The page throws, yet the call returns true: the exception is kept in the runner for whoever
    // collects the result.
    EXPECT_TRUE(r->runJobManually());
    ASSERT_TRUE(r->getExceptionObject());
    EXPECT_EQ(r->getCompletionTimeMillis(), 1000000);
    EXPECT_EQ(r->getLink().getCachedOutputBuffer(), "exit");
    // The limit itself still counts as kept. Only at one millisecond more than
    // kKeepAfterCompletionMs may the runner be freed.
    clock->advance(fwRunner::kKeepAfterCompletionMs);
    EXPECT_FALSE(r->isReadyToFree());
    clock->advance(1);
    EXPECT_TRUE(r->isReadyToFree());
    // The time is now 1000000 ms before the completion time, and a runner that seems to finish in
    // the future is kept, not dropped.
    clock->setWall(0);  // the clock went back
    EXPECT_FALSE(r->isReadyToFree());
}

TEST(fwRunner, WaitEndsAtCompletionOrTimeOut) {
    FakeRequest req;
    FakeResponse res;
    TestPage page;
    {
        // Zero means waiting for as long as the page takes, so the call can only return once the
        // page has ended.
        WaitSetting wait(0);  // no limit
        auto r = makeRunner(req, res, page, false);
        EXPECT_TRUE(r->startThreadAndWaitToCompleteOrTimeout());
        EXPECT_EQ(r->getLink().getCachedOutputBuffer(), "regen");
    }
    {
        // The gate holds the page well past 20 ms, so the wait gives up and returns false while
        // the thread goes on running.
        WaitSetting wait(20);
        page.gated = true;
        page.track = true;
        auto r = makeRunner(req, res, page, false);
        EXPECT_FALSE(r->startThreadAndWaitToCompleteOrTimeout());
        EXPECT_FALSE(r->hasThreadCompleted());
        // The wait ended by its time, not by the page: the page's first step shows once its
        // thread gets that far, however late that is on a loaded machine.
        ASSERT_TRUE(norvane::testsupport::eventually([&] {
            // The tracker is null until the page starts tracking, so it is checked before its
            // percentage is read.
            auto tracker = r->getProgressTrackerShared();
            return tracker && tracker->getPercentage() == 25;
        }));
        // The page must be let go and finished here, since the next block changes its switches and
        // uses it for another run.
        page.released = true;
        while (!r->hasThreadCompleted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(r->getProgressTrackerShared()->isFinished());
    }
    {
        // A negative limit is refused, but by then the thread has been started. The loop below
        // waits for it, because the page is destroyed when the test returns.
        WaitSetting wait(-1);
        page.gated = false;
        auto r = makeRunner(req, res, page, false);
        EXPECT_THROW(r->startThreadAndWaitToCompleteOrTimeout(), std::invalid_argument);
        while (!r->hasThreadCompleted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(fwRunnerHandler, WaitPageLayout) {
    FakeResponse res;
    fwEmbeddedSettings::setPleaseWaitIconPathAndName(std::nullopt);
    fwRunnerHandler::displayTempWaitPage(res, 17);
    // This plain page is the baseline: the styled variants below are built from it by small edits,
    // and the last checks compare with it whole.
    const std::string page = res.text();
    EXPECT_NE(page.find("<input type=\"hidden\" name=\"runnerid\" value=\"17\">\n"),
              std::string::npos);
    EXPECT_NE(page.find("<p><iframe align=\"center\" height=\"30\" width=\"320\" "
                        "scrolling=\"no\" frameborder=\"0\" "
                        "src=\"fwRunnerProgressBar?RunnerID=17\"></iframe></p></form>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<html>\n<head>\n<title>Please Wait</title>\n"), std::string::npos);
    EXPECT_NE(page.find("}\n \nfunction SubmitThisPageFromFrame()"), std::string::npos);
    EXPECT_NE(page.find("color=\"#990000\">Please \n        wait</font>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    FakeResponse withIcon;
    fwEmbeddedSettings::setPleaseWaitIconPathAndName("img/wait.gif");
    fwRunnerHandler::displayTempWaitPage(withIcon, 3);
    fwEmbeddedSettings::setPleaseWaitIconPathAndName(std::nullopt);
    EXPECT_NE(withIcon.text().find("  <tr>\n    <td>\n      <div align=\"center\"><br><br><br>\n"
                                   "      <img src=\"img/wait.gif\">\n        </div>\n"),
              std::string::npos);
    // An application's stylesheet: linked in the head, the words a heading it can style; the
    // page is otherwise the same.
    FakeResponse styled;
    // The address holds a slash, an ampersand and a quote so that the escaping shows in the link:
    // &#x2F;, &amp; and &quot;. The setting is shared, so it is cleared right after the page has
    // been written.
    fwRunnerHandler::setWaitPageStyleSheet("/app.css?a=1&b=\"");
    fwRunnerHandler::displayTempWaitPage(styled, 17);
    fwRunnerHandler::setWaitPageStyleSheet(std::nullopt);
    // Editing a copy of the baseline and comparing the full text also catches a change anywhere
    // else in the page.
    std::string expected = page;
    const std::string meta = "charset=iso-8859-1\">\n";
    expected.insert(expected.find(meta) + meta.size(),
                    "<link rel=\"stylesheet\" href=\"&#x2F;app.css?a=1&amp;b=&quot;\">\n");
    const std::string words =
        "      <div align=\"center\"><font face=\"Arial, Helvetica, sans-serif\"><b><font "
        "color=\"#990000\">Please \n        wait</font></b></font></div>\n";
    expected.replace(expected.find(words), words.size(),
                     "      <h1 class=\"fwPleaseWait\">Please wait</h1>\n");
    EXPECT_EQ(styled.text(), expected);
    // What it waits for and the way back, escaped, under the words of the styled page only.
    FakeResponse told;
    fwRunnerHandler::setWaitPageStyleSheet("/app.css?a=1&b=\"");
    // The way back stays set until after plainTold is written, which shows that without a
    // stylesheet neither it nor the title changes the plain page.
    fwRunnerHandler::setWaitPageWayBack("/start?a=1&b=2", "Back <home>");
    fwRunnerHandler::displayTempWaitPage(told, 17, "Report <all> & co");
    fwRunnerHandler::setWaitPageStyleSheet(std::nullopt);
    const std::string heading = "<h1 class=\"fwPleaseWait\">Please wait</h1>\n";
    expected.insert(expected.find(heading) + heading.size(),
                    "      <p class=\"fwWaitingFor\">Preparing &ldquo;Report &lt;all&gt; &amp; "
                    "co&rdquo;: it shows here as soon as it is ready.</p>\n"
                    "      <p class=\"fwWayBack\"><a id=\"fwWayBack\" "
                    "href=\"&#x2F;start?a=1&amp;b=2\">Back &lt;home&gt;</a></p>\n");
    EXPECT_EQ(told.text(), expected);
    FakeResponse plainTold;
    fwRunnerHandler::displayTempWaitPage(plainTold, 17, "Report");
    fwRunnerHandler::setWaitPageWayBack(std::nullopt, "");
    EXPECT_EQ(plainTold.text(), page);
    FakeResponse plain;
    fwRunnerHandler::displayTempWaitPage(plain, 17);
    EXPECT_EQ(plain.text(), page);
}

// Returns -1 when the response holds no wait page, which tests take to mean the result was
// delivered at once. The searched text is 23 characters long, so the number starts at + 23, and
// atoi stops at the closing quote: value="17" gives 17.
int32_t runnerIdOf(const FakeResponse& res) {
    auto at = res.text().find("name=\"runnerid\" value=\"");
    return at == std::string::npos ? -1 : std::atoi(res.text().c_str() + at + 23);
}

// Pages outlive their runs: a test waits for its runner before its page goes.
void awaitRunner(fwRunnerHandler& handler, const FakeResponse& res, FakeRequest& req) {
    // The request must belong to the session that started the run, or the lookup gives null and
    // nothing is waited for. A runner already delivered gives null too, and the function returns
    // at once.
    if (auto r = handler.getRunnerWithSecurityCheck(runnerIdOf(res), req)) {
        while (!r->hasThreadCompleted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(fwRunnerHandler, RunsHandsOverAndChecksTheSession) {
    fwRunnerHandler handler;
    TestPage real(true);
    TestPage slow;
    {
        FakeRequest req;
        FakeResponse res;
        handler.doExecInNewThread(req, res, true, "TestPage", real, true);
        EXPECT_EQ(res.text(), "exit");
        EXPECT_EQ(handler.slotCount(), 0u);  // a request-thread run never enters the list
        real.fail = true;
        // On the request's own thread the page's exception reaches the caller directly.
        EXPECT_THROW(handler.doExecInNewThread(req, res, false, "TestPage", real, false),
                     std::runtime_error);
    }
    {
        WaitSetting wait(3000);
        FakeRequest req;
        FakeResponse res;
        handler.doExecInNewThread(req, res, false, "TestPage", slow, false);
        EXPECT_EQ(res.text(), "regen");
        EXPECT_EQ(res.contentType, "text/x-test");
        EXPECT_EQ(handler.runnerCount(), 0u);  // delivered at once
    }
    // From here the page is held past a 10 ms limit, so the response gets a wait page and the
    // runner stays in the list.
    WaitSetting wait(10);
    slow.gated = true;
    FakeRequest req;
    FakeResponse res;
    handler.doExecInNewThread(req, res, false, "TestPage", slow, false);
    const int32_t id = runnerIdOf(res);
    ASSERT_GT(id, 0);
    EXPECT_EQ(handler.runnerCount(), 1u);

    norvane::testsupport::DiagnosticsCapture diag;
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = true;
    FakeRequest other;
    // A wrong session and an unknown id both give null, so the caller can't tell one from the
    // other; only the diagnostics name the session mismatch.
    EXPECT_EQ(handler.getRunnerWithSecurityCheck(id, other), nullptr);
    EXPECT_NE(diag.text().find("Sessions not the same in goRunnerHandler.doSecurityCheckOnRunner"),
              std::string::npos);
    EXPECT_EQ(handler.getRunnerWithSecurityCheck(id + 1000, req), nullptr);
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = false;

    auto runner = handler.getRunnerWithSecurityCheck(id, req);
    ASSERT_NE(runner, nullptr);
    FakeResponse early;
    // Asking too early returns false, writes nothing and leaves the runner in the list, so the
    // same runner can be asked again.
    EXPECT_FALSE(handler.deliverResult(runner, early));
    EXPECT_EQ(early.text(), "");
    slow.released = true;
    while (!runner->hasThreadCompleted())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FakeResponse result;
    EXPECT_TRUE(handler.deliverResult(runner, result));
    EXPECT_EQ(result.text(), "regen");
    // Delivery takes the runner out of the list, so a result can be fetched by its id only once.
    // The local pointer still keeps the object itself alive.
    EXPECT_EQ(handler.runnerCount(), 0u);
    EXPECT_EQ(handler.getRunnerWithSecurityCheck(id, req), nullptr);
}

TEST(fwRunnerHandler, CleanerDropsExpiredRunnersAndSlotsAreReused) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(5000000, 0);
    fwRunnerHandler handler(clock);
    WaitSetting wait(1);
    TestPage page;
    page.gated = true;
    FakeRequest a, b;
    FakeResponse ra, rb;
    // The wait runs on the manual clock: move it on once the request thread waits.
    auto runTimingOut = [&](FakeRequest& req, FakeResponse& res) {
        // The count is read before the helper thread starts. Read inside that thread, it could
        // already include this wait, and the helper would look for a change that never comes.
        const int64_t before = clock->timedWaitsBegun();
        std::thread mover([&] {
            while (clock->timedWaitsBegun() == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // One millisecond is the whole wait limit set above, so this single step ends the
            // wait.
            clock->advance(1);
        });
        handler.doExecInNewThread(req, res, false, "TestPage", page, false);
        mover.join();
    };
    runTimingOut(a, ra);
    runTimingOut(b, rb);
    EXPECT_EQ(handler.slotCount(), 2u);
    page.released = true;
    // Both finish; their browsers never come back.
    for (auto [req, res] : {std::pair{&a, &ra}, std::pair{&b, &rb}}) {
        auto r = handler.getRunnerWithSecurityCheck(runnerIdOf(*res), *req);
        ASSERT_NE(r, nullptr);
        while (!r->hasThreadCompleted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Both runs are complete but their keep time hasn't passed, so this first cleaning removes
    // neither.
    handler.cleanRunnersList();
    EXPECT_EQ(handler.runnerCount(), 2u);
    clock->advance(fwRunner::kKeepAfterCompletionMs + 1);
    handler.cleanRunnersList();
    EXPECT_EQ(handler.runnerCount(), 0u);
    // Closes the gate again, so that the third run also times out and needs a place in the list.
    page.released = false;
    FakeResponse rc;
    runTimingOut(a, rc);
    // The cleaned runners left their two slots behind. The third run takes one of them, so there
    // are still 2 slots but just 1 runner.
    EXPECT_EQ(handler.slotCount(), 2u);
    EXPECT_EQ(handler.runnerCount(), 1u);
    page.released = true;
    awaitRunner(handler, rc, a);
}

TEST(fwRunnerHandler, CapsRunnersPerSessionAndInAll) {
    // Allows 2 runners per session and 3 in all. The third run of the first session is refused at
    // 2; the second session's second run is refused although it holds only one, because the total
    // is already 3.
    fwRunnerHandler handler(qorvel::commons::qvClock::system(), 2, 3);
    WaitSetting wait(1);
    TestPage page;
    page.gated = true;
    FakeRequest one, two;
    // Held by pointer so that each response keeps its address when the vector grows while earlier
    // runs are still going.
    std::vector<std::unique_ptr<FakeResponse>> responses;
    auto run = [&](FakeRequest& req) {
        responses.push_back(std::make_unique<FakeResponse>());
        handler.doExecInNewThread(req, *responses.back(), false, "TestPage", page, false);
        return responses.back()->status;
    };
    EXPECT_EQ(run(one), 200);
    EXPECT_EQ(run(one), 200);
    EXPECT_EQ(run(one), 503);  // per session
    EXPECT_EQ(run(two), 200);
    EXPECT_EQ(run(two), 503);  // in all
    EXPECT_EQ(handler.runnerCount(), 3u);
    page.released = true;
    // The first three responses came from the first session and the rest from the second; each
    // lookup needs the matching request. Refused runs have no runner to wait for.
    for (size_t i = 0; i < responses.size(); ++i)
        awaitRunner(handler, *responses[i], i < 3 ? one : two);
}

// Reads the process's resident memory in kB from Linux's status file. The number follows the six
// characters of "VmRSS:"; atol skips the blanks and stops before the unit. Without the file or the
// line the result is 0.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

TEST(fwRunnerHandler, TenThousandRequestsLeaveNothingBehind) {
    fwRunnerHandler handler;
    WaitSetting wait(3000);
    TestPage background;
    TestPage real(true);
    long afterWarmUp = 0;
    for (int i = 0; i < 10000; ++i) {
        FakeRequest req;
        FakeResponse res;
        // Odd rounds use a runner thread and even rounds the request's own thread, so both ways
        // are checked for leftovers.
        handler.doExecInNewThread(req, res, false, "TestPage", i % 2 ? background : real, false);
        ASSERT_EQ(res.text(), "regen");
        // The first reading waits until 1001 requests are done, so that memory taken once at the
        // start doesn't count as growth.
        if (i == 1000)
            afterWarmUp = residentKb();
    }
    EXPECT_EQ(handler.runnerCount(), 0u);
    // Each request ends before the next begins, so one slot used over and over is enough.
    EXPECT_LE(handler.slotCount(), 1u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers hold freed memory back on purpose; the plain build checks the growth.
    EXPECT_LT(residentKb() - afterWarmUp, 4096);
#else
    (void)afterWarmUp;
#endif
}

// Many request threads run pages and poll runners and trackers at once.
TEST(fwRunnerHandler, ConcurrentRequestsAndProgressReaders) {
    // Six threads hold at most one undelivered runner each, so these limits are far out of reach
    // and no run is refused.
    fwRunnerHandler handler(qorvel::commons::qvClock::system(), 1000, 100000);
    handler.start();
    // With so short a limit some runs may be delivered at once and others leave a wait page, so
    // both paths can meet under load.
    WaitSetting wait(1);
    // All threads share this one page. That works because its body keeps nothing per run and only
    // reads the atomic switches.
    TestPage page;
    page.track = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                FakeRequest req;
                FakeResponse res;
                handler.doExecInNewThread(req, res, false, "TestPage", page, false);
                const int32_t id = runnerIdOf(res);
                if (id < 0)
                    continue;
                // The request and response live in the enclosing round, so they outlast the run:
                // the loop is left only after delivery, or when the lookup check fails.
                for (;;) {
                    auto r = handler.getRunnerWithSecurityCheck(id, req);
                    ASSERT_NE(r, nullptr);
                    // Holding a shared pointer keeps the tracker alive while its percentage is
                    // read, even as the page's thread moves it on.
                    if (auto tracker = r->getProgressTrackerShared())
                        (void)tracker->getPercentage();
                    FakeResponse out;
                    if (handler.deliverResult(r, out)) {
                        EXPECT_EQ(out.text(), "regen");
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(handler.runnerCount(), 0u);
    handler.shutdown();
}

}  // namespace
