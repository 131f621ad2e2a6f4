// The owner of every background page run. doExecInNewThread runs one page request through a
// runner: on the request's thread for a page that asks for it, otherwise on a runner thread
// that the request waits for a configured time; what does not finish in time is answered by
// the wait page ("fwGetPostWaitPage" with the field "runnerid", progress frame
// "fwRunnerProgressBar?RunnerID=" + id), whose endpoints reach the runner again through
// getRunnerWithSecurityCheck and hand its result over with deliverResult.
//
// The list holds only background runners that still owe their result: a request-thread run
// never enters it, a runner leaves it when its result is delivered (at once when it finished
// within the wait), and the cleaner thread drops runners finished more than 180 s ago whose
// browser never came back. Runners are capped per session and in all.
//
// Threading model: request threads call doExecInNewThread, getRunnerWithSecurityCheck and
// deliverResult; one cleaner thread wakes every 60 s. The list is scanned and changed only
// under the handler's lock; no page code runs under it.
#pragma once

#include "commons/fw/fwContainer.h"
#include "commons/fw/fwRunner.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorvel::fw {

class fwPage;

class fwRunnerHandler {
public:
    static constexpr int64_t kCleanIntervalMs = 60000;
    // Why caps: every waiting runner keeps its page's whole output in memory.
    static constexpr int32_t kDefaultMaxRunnersPerSession = 16;
    static constexpr int32_t kDefaultMaxRunnersInAll = 1000;

    // The process-wide handler, its cleaner started on first use; never destroyed.
    [[nodiscard]] static fwRunnerHandler& getObj();

    // A handler of its own (tests, benchmarks); start() begins cleaning.
    explicit fwRunnerHandler(std::shared_ptr<commons::qvClock> clock = commons::qvClock::system(),
                             int32_t maxPerSession = kDefaultMaxRunnersPerSession,
                             int32_t maxInAll = kDefaultMaxRunnersInAll);
    ~fwRunnerHandler();
    fwRunnerHandler(const fwRunnerHandler&) = delete;
    fwRunnerHandler& operator=(const fwRunnerHandler&) = delete;

    void start();
    // Ends the cleaner thread; the handler goes on serving requests, but cleans no more.
    void shutdown();

    // Raises the page's own failure when the run finished while the caller waited. Over a cap
    // the response is 503 and no page runs.
    void doExecInNewThread(ContainerRequest& request, ContainerResponse& response, bool isPost,
                           const std::string& pageName, fwPage& page, bool fromType);
    // The runner of that id, only for the session that created it; null otherwise.
    [[nodiscard]] std::shared_ptr<fwRunner> getRunnerWithSecurityCheck(int32_t runnerId,
                                                                       ContainerRequest& request);
    // Writes a finished runner's result (content type, encoding, buffered output) and drops the
    // runner from the list; raises the page's failure instead when it had one (also dropping
    // it). False, writing nothing, while the runner still runs.
    bool deliverResult(const std::shared_ptr<fwRunner>& runner, ContainerResponse& response);
    // One cleaning pass (the cleaner thread's step).
    void cleanRunnersList();

    // The wait page for a runner id; waitingFor names what is being prepared (the page's
    // title; written on the styled page only).
    static void displayTempWaitPage(ContainerResponse& response, int32_t runnerId,
                                    std::string_view waitingFor = {});
    // The address of a stylesheet for the wait page (set by the hosting application); with one,
    // the page links it, writes its words "Please wait" as a heading of class "fwPleaseWait"
    // for the stylesheet to style, says what it waits for and offers the way back set below.
    // None (the default) writes the plain page. Any thread.
    static void setWaitPageStyleSheet(std::optional<std::string> href);
    [[nodiscard]] static std::optional<std::string> getWaitPageStyleSheet();
    // The styled wait page's link away from the wait (the work goes on meanwhile); none: no
    // link. Any thread.
    static void setWaitPageWayBack(std::optional<std::string> href, std::string caption);

    [[nodiscard]] size_t runnerCount() const;
    [[nodiscard]] size_t slotCount() const;

private:
    int32_t insertRunnerIntoFreeLocation(const std::shared_ptr<fwRunner>& runner)
        QV_REQUIRES(gLock);
    int32_t getIndexOfFreeRunnerLocation() QV_REQUIRES(gLock);
    void removeRunner(const fwRunner& runner);
    static bool doSecurityCheckOnRunner(const fwRunner& runner, ContainerRequest& request);
    static void writeResult(fwRunner& runner, ContainerResponse& response);
    void runCleaner();

    const std::shared_ptr<commons::qvClock> gClock;
    const int32_t gMaxPerSession;
    const int32_t gMaxInAll;
    mutable commons::qvMutex gLock;
    std::condition_variable gWake;
    std::vector<std::shared_ptr<fwRunner>> gRunnersOL QV_GUARDED_BY(gLock);
    size_t gRunnerCount QV_GUARDED_BY(gLock) = 0;
    bool gShutdown QV_GUARDED_BY(gLock) = false;
    std::thread gCleaner;
};

}  // namespace qorvel::fw
