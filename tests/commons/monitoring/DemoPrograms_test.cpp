#include "commons/ByRefDouble.h"
#include "commons/RunningLoadAverager.h"
#include "commons/speedometer/TestSpeedometer.h"

#include "support/ChildProcess.h"
#include "support/SelfTestDumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace qorvel::commons;

namespace {

// A manual clock on which every timed wait jumps straight to its deadline: single-threaded
// demonstrations run their pauses at once and in a fixed order.
class JumpingClock : public qvManualClock {
public:
    bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, int64_t deadline,
                   const std::function<bool()>& done) override {
        if (deadline > steadyMillis())
            advance(deadline - steadyMillis());
        return done();
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> printed(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return linesOf(testing::internal::GetCapturedStdout());
}

std::string runProgram(const std::string& name, const std::vector<std::string>& env = {}) {
    const char* dir = std::getenv("NV_BINARY_DIR");
    const std::string path = std::string(dir ? dir : NV_BINARY_DIR) + "/src/" + name;
    const auto r =
        norvane::testsupport::runChild({.program = path,
                                        .env = env,
                                        .inheritEnvironment = true,
                                        .stderrTo = norvane::testsupport::ChildStderr::Inherit});
    return r.status == 0 ? r.out : r.out + "exit status " + std::to_string(r.status);
}

size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

}  // namespace

TEST(MonitoringDemoPrograms, CircularListSelfTestsAsRun) {
    EXPECT_EQ(runProgram("CircularListInt"), norvane::testsupport::circularListIntSelfTest());
    EXPECT_EQ(runProgram("CircularListIntAutoDelete"),
              norvane::testsupport::circularListIntAutoDeleteSelfTest());
}

// The demonstration's 85 seconds, 100 times faster (its clock setting): three threads start 40
// seconds apart and beat every second; the registry, dumped after each start and at the end,
// lists them; the program ends before any thread's 120 beats are done.
TEST(MonitoringDemoPrograms, MonitorableThreadsStartBeatAndAreListed) {
    const std::string out = runProgram("TestMonitorableThreads", {"NV_DEMO_CLOCK_SPEED=100"});
    const auto lines = linesOf(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ(lines.front(), "App starting...");
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    for (const std::string name : {"th1", "th2", "th3"})
        EXPECT_EQ(countStarting(lines, "Thread " + name + " starting"), 1u) << name;
    EXPECT_GE(countStarting(lines, "Thread th1 * "), 1u);
    EXPECT_GE(countStarting(lines, "Thread th2 * "), 1u);
    EXPECT_EQ(countStarting(lines, "   :th1,"), 4u) << out;
    EXPECT_EQ(countStarting(lines, "   :th2,"), 3u) << out;
    EXPECT_EQ(countStarting(lines, "   :th3,"), 2u) << out;
    EXPECT_EQ(out.find("shutting down"), std::string::npos) << out;
}

TEST(MonitoringDemoPrograms, LoadThreadPrintsNoLoadYet) {
    EXPECT_EQ(runProgram("TestLoadMonitorableThread"), "Thread Load Percentage:-1.0\n");
}

TEST(MonitoringDemoPrograms, LoadAveragerPasses) {
    auto clock = std::make_shared<JumpingClock>();
    const auto lines = printed([&] { RunningLoadAverager::main(clock); });
    const std::vector<std::string> firstPass = {
        "RunningLoadAverager  - Immediate load: 0. Avg Load:0.0.",
        "Load changed to 10, for 10 secs",
        "Sleeping for 10000 ms",
        "RunningLoadAverager  - Immediate load: 10. Avg Load:10.0.",
        "Load changed to 0 for 1 sec",
        "Sleeping for 1000 ms",
        "RunningLoadAverager  - Immediate load: 0. Avg Load:" + javaDoubleText(100000.0 / 11000) +
            ".",
        "Load changed to 15 for 1 sec",
        "Sleeping for 1000 ms",
        // After the reset the level 15 goes on from a new period of no length yet.
        "RunningLoadAverager  - Immediate load: 15. Avg Load:0.0.",
    };
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), firstPass);
    // The second pass sets 10 at the instant of the reset, so its first average is 10.0.
    EXPECT_EQ(lines[12], "RunningLoadAverager  - Immediate load: 10. Avg Load:10.0.");
    EXPECT_EQ(lines.back(), "RunningLoadAverager  - Immediate load: 15. Avg Load:0.0.");
}

TEST(MonitoringDemoPrograms, SpeedometerThroughThrottler) {
    auto clock = std::make_shared<JumpingClock>();
    const auto lines = printed([&] { qorvel::speedometer::TestSpeedometer::main(clock); });
    ASSERT_EQ(lines.size(), 33u);  // 30 lines in the loop, one after it
    EXPECT_EQ(lines[0], "starting...");
    EXPECT_EQ(lines[1], "Speed is 0.0");
    for (size_t i = 2; i < 32; ++i)
        EXPECT_EQ(lines[i], "Speed is 10.0") << i;
    EXPECT_EQ(lines[32], "done");
    EXPECT_EQ(clock->steadyMillis(), 300000) << "3,000 passes 100 ms apart";
}
