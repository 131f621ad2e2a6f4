/*
 * Checks how a thread's CPU load is worked out from two time sources, a clock and a CPU-time
 * function, both replaced here so that each figure is exact. A measurement compares both with
 * their values at the first call, and the percentage is then read separately. The last test runs
 * the real CPU clock.
 */
#include "commons/cpumonitorablethread/LoadMonitorableThread.h"
#include "commons/qorvelSettings.h"

#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace qorvel::cpumonitorablethread;
using qorvel::commons::qvManualClock;

namespace {

// Runs the steps a test gives it on the measuring thread itself.
class Probe : public LoadMonitorableThread {
public:
    Probe(std::shared_ptr<qvManualClock> clock, ThreadCpuTimeSource cpu)
        : LoadMonitorableThread(std::move(clock), std::move(cpu)) {}
    void measure() { computeThreadLoad(); }

protected:
    // Nothing to run: the tests call measure() directly.
    void run() override {}
};

}  // namespace

TEST(LoadMonitorableThread, LoadOverWholeTimeSinceFirstCall) {
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture capture;
    auto clock = std::make_shared<qvManualClock>(norvane::testsupport::kFixedMs, 0);
    int64_t cpuNs = 5'000'000'000;
    bool failing = false;
    Probe p(clock, [&] {
        if (failing)
            throw std::runtime_error("no CPU clock");
        return cpuNs;
    });
    // -1 stands for no result, both before the first measurement and after a failed one.
    EXPECT_EQ(p.getThreadLoadPercentage(), -1.0);
    p.measure();  // starts
    clock->advance(3000);
    cpuNs += 2'000'000'000;
    p.measure();
    EXPECT_EQ(p.getThreadLoadPercentage(), -1.0) << "exactly 3000 ms changes nothing";
    clock->advance(1000);
    cpuNs += 1'996'999'999;  // 3996 ms of 4000 ms: 99.9 %, cut to 99
    p.measure();
    EXPECT_EQ(p.getThreadLoadPercentage(), 99.0);
    clock->setWall(0);  // a wall-clock step does not matter
    // The CPU time stands still while the span doubles: 3996 ms of 8000 ms is 49.95 %, cut to 49.
    clock->advance(4000);
    p.measure();
    EXPECT_EQ(p.getThreadLoadPercentage(), 49.0);

    // An exception from the CPU source does not leave measure(); it is reported, and the earlier
    // 49 gives way to -1.
    failing = true;
    p.measure();
    EXPECT_EQ(p.getThreadLoadPercentage(), -1.0);
    EXPECT_NE(capture.text().find("INTERNALERROR:Exception got in computeThreadLoad function"),
              std::string::npos);

    Probe idle(clock, [] { return int64_t{999'999}; });  // below a millisecond
    idle.measure();
    clock->advance(3001);
    idle.measure();
    EXPECT_EQ(idle.getThreadLoadPercentage(), 0.0);
}

TEST(LoadMonitorableThread, RealThreadCpuClockRuns) {
    const int64_t a = currentThreadCpuTimeNs();
    // volatile keeps the compiler from removing the loop that has to use up CPU time.
    volatile uint64_t x = 0;
    for (int i = 0; i < 2'000'000; ++i)
        x = x + static_cast<uint64_t>(i);
    EXPECT_GT(currentThreadCpuTimeNs(), a);
}
