// The TestAll exerciser run as a user runs it: in an empty directory with a one-line storage
// file, ended by SIGTERM.
#include "commons/qvClock.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using norvane::testsupport::readFile;

struct ProgramRun {
    std::string out;
    int status = -1;
    int termSignal = 0;
};

// Starts TestAll in dir, waits until `until` holds (at most timeoutMs), then sends SIGTERM and
// collects standard output and the way it ended.
ProgramRun runTestAll(const std::string& dir, std::vector<std::string> env,
                      const std::function<bool(const std::string& out)>& until, int timeoutMs) {
    env.push_back("TZ=UTC");
    norvane::testsupport::ChildProcess child(
        {.program = NV_TESTALL_PROGRAM,
         .env = std::move(env),
         .workingDir = dir,
         .stderrTo = norvane::testsupport::ChildStderr::Inherit});
    child.waitForOutput([&](const std::string& out) { return until(out) || !child.running(); },
                        timeoutMs);
    child.signal(SIGTERM);
    if (child.waitExit(30'000) == -1)
        child.stop();  // a hung program fails the expectations on its status
    return {child.output(), child.exitStatus(), child.termSignal()};
}

const std::string kSetUp =
    "qvSchedulerDTime_EveryDay is set to run on every Sun 16:5 hrs, mon 17:5\n"
    "qvSchedulerDTime_EveryMonth is set to run on 23rd of every month at 16:7 hrs, and 25th at "
    "16:40\n"
    "qvSchedulerDTime_Everyyear is set to run on 9th feb every year at 10:20 hrs\n"
    "onetime is set to run on 4th aug 2008 at 0:9\n"
    "qvSchedulerDTime_EveryMins is set to run every 5 hours\n"
    "qvSchedulerDTime_EveryMonthLastDay is set to run 2 days prior at 16:07\n"
    "Going to sleep now\n";

constexpr const char* kDateText =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC [0-9]{4}";

// The file as the storage writes it: the date line, then key=milliseconds lines; returns the
// value of the every-minutes pair.
int64_t checkFileForm(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    EXPECT_TRUE(std::getline(in, line)) << text;
    EXPECT_THAT(line, ::testing::MatchesRegex(std::string("#") + kDateText));
    const std::string everyMins = "Every\\ mins-everymins=";
    int64_t value = -1;
    while (std::getline(in, line)) {
        EXPECT_THAT(line, ::testing::MatchesRegex("[A-Za-z\\\\ ]+-[a-z0-9]+=-?[0-9]+"));
        if (line.rfind(everyMins, 0) == 0)
            value = std::stoll(line.substr(everyMins.size()));
    }
    return value;
}

bool fileRewritten(const std::string& path) {
    const std::string t = readFile(path);
    return t.rfind("#", 0) == 0 && t.find("everymins=0\n") == std::string::npos;
}

// Real time: the second pass, 10 s after the start, fires "everymins" (last run at the epoch);
// its body has no simulated time and fails, and the run is recorded all the same.
TEST(TestAllProgram, RealTimeRunRewritesTheStorageFile) {
    norvane::testsupport::TempDir dir;
    const std::string path = dir.file("scheduler.properties", "Every\\ mins-everymins=0\n");
    const int64_t started = qorvel::commons::qvClock::system()->currentTimeMillis();
    const std::string failed = "Task ended with an exception. Will cleanup.\n";
    // The run is recorded and its failure printed in either order: wait for both.
    const ProgramRun run = runTestAll(
        dir.path().string(), {},
        [&](const std::string& soFar) {
            return soFar.find(failed) != std::string::npos && fileRewritten(path);
        },
        30'000);
    // The firing may come before the last set-up lines: the first pass can meet the tasks.
    std::string out = run.out;
    const size_t at = out.find(failed);
    ASSERT_NE(at, std::string::npos) << out;
    out.erase(at, failed.size());
    EXPECT_EQ(out, kSetUp);
    EXPECT_TRUE(run.status == 128 + SIGTERM || run.status == 0) << run.status;
    const int64_t stored = checkFileForm(readFile(path));
    EXPECT_GE(stored, started);
    EXPECT_LE(stored, qorvel::commons::qvClock::system()->currentTimeMillis());
}

// Fast-forward, chosen by the environment: the bodies print the simulated time.
TEST(TestAllProgram, FastForwardBodiesPrintTheSimulatedTime) {
    norvane::testsupport::TempDir dir;
    const std::string path = dir.file("scheduler.properties", "Every\\ mins-everymins=0\n");
    const ProgramRun run = runTestAll(
        dir.path().string(), {"QV_SCHEDULER_FAST_FORWARD=1", "QV_SCHEDULER_PAUSE_MS=1"},
        [&](const std::string&) { return fileRewritten(path); }, 30'000);
    std::istringstream lines(run.out);
    std::string line;
    std::string setUp;
    std::vector<std::string> bodies;
    while (std::getline(lines, line)) {
        if (line.rfind("***", 0) == 0)
            bodies.push_back(line);
        else
            setUp += line + "\n";
    }
    EXPECT_EQ(setUp, kSetUp);
    ASSERT_FALSE(bodies.empty()) << run.out;
    EXPECT_THAT(bodies[0],
                ::testing::MatchesRegex(
                    std::string("\\*\\*\\*Task TestTime_EveryMins has started at ") + kDateText));
    EXPECT_GT(checkFileForm(readFile(path)), 0);
}

}  // namespace
