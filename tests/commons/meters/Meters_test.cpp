/*
 * Checks the load, average and cumulative timing meters on a manual clock, so that expected
 * figures can be worked out by hand from the advances made in each test. A test builds a meter on
 * the fixture's clock, alternates meter calls with clock->advance(), then compares averages,
 * totals and exact report texts. Misuse of a meter shows up as a captured diagnostic line or as an
 * exception. The demonstration programs run with stdout captured, and the cumulative one also
 * needs a helper thread that moves the clock while it pauses.
 */
#include "commons/ByRefDouble.h"
#include "commons/RunningAverager.h"
#include "commons/RunningLoadAverager.h"
#include "commons/TimexAverage.h"
#include "commons/TimexCumul.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelSettings.h"

#include "support/DiagnosticsCapture.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace qorvel::commons;

namespace {

class TimingMeters : public ::testing::Test {
protected:
    void SetUp() override { norvane::testsupport::freshSettings(); }
    norvane::testsupport::DiagnosticsCapture capture;  // US locale, UTC, fixed stamps
    std::shared_ptr<qvManualClock> clock =
        std::make_shared<qvManualClock>(norvane::testsupport::kFixedMs, 0);
};

}  // namespace

TEST_F(TimingMeters, LoadAveragerIntegratesLevelOverTime) {
    RunningLoadAverager meter(clock);
    EXPECT_EQ(meter.getReport(), "RunningLoadAverager  - Immediate load: 0. Avg Load:0.0.");
    EXPECT_EQ(meter.getAverageLoad(), 0.0) << "no time passed";
    meter.loadChanged(10);
    clock->advance(10000);
    meter.loadChanged(0);
    clock->advance(1000);
    // The average is load multiplied by time, divided by elapsed time: 10 for 10,000 ms and 0 for
    // 1,000 ms give 100,000 / 11,000, about 9.09.
    EXPECT_EQ(meter.getAverageLoad(), 100000.0 / 11000.0);
    EXPECT_EQ(meter.getReportOnlyData(),
              "Immediate load: 0. Avg Load:" + javaDoubleText(100000.0 / 11000.0) + ".");

    meter.loadChanged(-1);
    EXPECT_EQ(capture.text(),
              norvane::testsupport::ierrLine("Invalid load amount -1 in RunningLoadAverager"));

    meter.loadChanged(5);
    clock->advance(300);
    // The level survives the reset, so 5 held for the next 1,000 ms averages 5.0. If reset()
    // cleared the level too, the result would be 0.0.
    meter.reset();
    clock->advance(1000);
    EXPECT_EQ(meter.getAverageLoad(), 5.0) << "a positive level keeps counting after reset";
    meter.loadChanged(0);
    meter.reset();
    clock->advance(1000);
    EXPECT_EQ(meter.getAverageLoad(), 0.0);

    // 1,000 for ten hours does not fit 32 bits.
    RunningLoadAverager big(clock);
    // The integral reaches 1,000 * 36,000,000 = 36,000,000,000, far above the 32-bit limit of
    // about 2.1 billion.
    big.loadChanged(1000);
    clock->advance(36000000);
    EXPECT_EQ(big.getAverageLoad(), 1000.0);

    // A wall-clock step changes nothing: durations are steady time.
    RunningLoadAverager stepped(clock);
    stepped.loadChanged(4);
    clock->advance(1000);
    clock->setWall(0);
    EXPECT_EQ(stepped.getAverageLoad(), 4.0);
}

TEST_F(TimingMeters, DisplayNames) {
    struct Case {
        std::optional<std::string> name, full;
        std::string display;
    };
    // With both names the short one follows in brackets, with one name that name stands alone, and
    // with neither the result is an empty string rather than a pair of brackets.
    const Case cases[] = {
        {"web", "Web requests", "Web requests (web)"},
        {"web", std::nullopt, "web"},
        {std::nullopt, "Web requests", "Web requests"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        RunningLoadAverager load(c.name, c.full, clock);
        TimexCumul cumul(c.name, c.full, clock);
        EXPECT_EQ(load.getDisplayName(), c.display);
        EXPECT_EQ(cumul.getDisplayName(), c.display);
    }
    // An absent name leaves an empty display name, which is why the report has two spaces before
    // the dash.
    RunningLoadAverager none(std::nullopt, std::nullopt, clock);
    EXPECT_EQ(none.getReport(), "RunningLoadAverager  - Immediate load: 0. Avg Load:0.0.");
}

TEST_F(TimingMeters, RunningAveragerMeansAndReport) {
    RunningAverager avg(clock);
    EXPECT_EQ(avg.getReportOnlyValues(), "0.0 over 0 samples, since 2024-03-05 14:07:09");
    avg.addSample(10);
    EXPECT_EQ(avg.getRunningAverage(), 10.0);
    avg.addSample(10);
    avg.addSample(5);
    // Three samples 10, 10 and 5 sum to 25, so the mean is 25 / 3.
    EXPECT_EQ(avg.getRunningAverage(), (5.0 + 2.0 * 10.0) / 3.0);
    for (int i = 0; i < 1000; ++i)
        avg.addSample(5);
    // The sum is 25 + 1000 * 5 = 5025 over 1003 samples. The tolerance leaves room for rounding
    // that may build up over many samples.
    EXPECT_NEAR(avg.getRunningAverage(), 5025.0 / 1003.0, 1e-12);
    clock->advance(61000);
    // The reset also renews the "since" stamp: 14:07:09 plus 61 seconds is 14:08:10.
    avg.reset();
    EXPECT_EQ(avg.getReportOnlyValues(), "0.0 over 0 samples, since 2024-03-05 14:08:10");
}

TEST_F(TimingMeters, StopwatchFeedsSharedAverager) {
    auto shared = std::make_shared<RunningAverager>(clock);
    TimexAverage a(shared, std::optional<std::string>("a"), clock);
    // Both stopwatches feed one averager, so a sample taken by either changes what both report.
    TimexAverage b(shared, std::optional<std::string>("b"), std::nullopt, clock);
    a.startClock();
    clock->advance(100);
    // The restart discards the first 100 ms, so a contributes 40 ms and not 140.
    a.startClock();  // restarts
    clock->advance(40);
    a.stopClock();
    b.startClock();
    clock->advance(60);
    b.stopClock();
    // The second stop is reported and adds no sample. The samples stay 40 and 60, with mean 50.
    b.stopClock();
    EXPECT_EQ(shared->getRunningAverage(), 50.0);
    EXPECT_EQ(capture.text(), norvane::testsupport::ierrLine(
                                  "Starting an already-started TimexAverage  a. Restarting again") +
                                  norvane::testsupport::ierrLine(
                                      "Stopping an already-stopped TimexAverage  b. Ignoring"));
    EXPECT_EQ(a.getReportOnlyValues(), "a:50.0 over 2 samples, since 2024-03-05 14:07:09");
    // Resetting through a clears the shared averager, so b reads 0.0 as well.
    a.reset();
    EXPECT_EQ(b.getRunningAverage(), 0.0);
    EXPECT_THROW(TimexAverage(nullptr), std::invalid_argument);
}

TEST_F(TimingMeters, CumulativeTimerSumsOverlappingTimings) {
    TimexCumul t(clock);
    EXPECT_EQ(t.getReport(), "TimexCumul  is stopped. 0 MS total");
    t.startClock();
    clock->advance(100);
    t.startClock();
    EXPECT_EQ(t.getReport(), "TimexCumul  is RUNNING (2 threads). 100 MS total");
    clock->advance(200);
    t.stopClock();
    clock->advance(100);
    t.stopClock();
    // Overlapping timings are counted once each: one runs for 100 ms, two for 200 ms and one for
    // 100 ms, so 100 + 400 + 100 = 600.
    EXPECT_EQ(t.getTotalExecutionMS(), 600);
    EXPECT_EQ(t.getReportOnlyData(), " is stopped. 600 MS total");

    try {
        // A stop with nothing running is fatal here, unlike the ignored extra stop of
        // TimexAverage. The start that follows reports 1 thread and still 600 ms, so the failed
        // call changed neither the count nor the total.
        t.stopClock();
        FAIL();
    } catch (const qorvelComn::FatalProgramError& e) {
        EXPECT_STREQ(e.what(), "TimexCumul gNoOfRunningTimings is 0");
    }
    t.startClock();
    EXPECT_EQ(t.getReportOnlyData(), "RUNNING (1 threads). 600 MS total");
    t.reset();
    clock->advance(50);
    EXPECT_EQ(t.getTotalExecutionMS(), 50) << "reset keeps the running timing";
    // Two timings are now running. resetAndStop() ends both and clears the total, so the next stop
    // finds a count of 0 and throws.
    t.startClock();
    t.resetAndStop();
    EXPECT_EQ(t.getTotalExecutionMS(), 0);
    EXPECT_THROW(t.stopClock(), qorvelComn::FatalProgramError);

    TimexCumul big(clock);
    big.startClock();
    clock->advance(1234567);
    EXPECT_EQ(big.getReportOnlyData(), "RUNNING (1 threads). 1,234,567 MS total");
}

namespace {

std::string capturedOutput(const std::function<void()>& f) {
    // Text still buffered from earlier output would otherwise be flushed into the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs a demonstration on the manual clock, moving it on whenever the demo pauses.
std::string runOnManualClock(const std::shared_ptr<qvManualClock>& clock,
                             const std::function<void()>& demo) {
    std::atomic<bool> done{false};
    // The demo blocks in its pauses until the manual clock moves, so another thread has to advance
    // it while the demo runs.
    std::thread mover([&] {
        int64_t seen = 0;
        while (!done.load()) {
            // The clock moves only after a new timed wait has begun. Advancing freely would add
            // time while the demo is between pauses and spoil the exact totals.
            if (clock->timedWaitsBegun() > seen) {
                seen = clock->timedWaitsBegun();
                clock->advance(500);
            }
            std::this_thread::yield();
        }
    });
    std::string out = capturedOutput(demo);
    // The mover uses done and clock by reference, so it is stopped and joined before this function
    // returns.
    done = true;
    mover.join();
    return out;
}

}  // namespace

TEST_F(TimingMeters, DemonstrationPrograms) {
    const std::string averager = capturedOutput([] { RunningAverager::main(); });
    // This demo takes no manual clock, so its start time is unknown here. The 19-character stamp
    // is copied from the output itself, starting after the 26 characters of "0.0 over 0 samples,
    // since ".
    EXPECT_EQ(averager.substr(0, averager.find('\n')),
              "0.0 over 0 samples, since " + averager.substr(26, 19));
    EXPECT_EQ(std::count(averager.begin(), averager.end(), '\n'), 1003);

    // Every pause is 500 ms or a multiple, so moving the clock by 500 per pause is exact.
    const std::string cumul = runOnManualClock(clock, [&] { TimexCumul::main(clock); });
    const std::string firstPass =
        "TimexCumul  is stopped. 0 MS total\n"
        "TimexCumul  is RUNNING (1 threads). 0 MS total\n"
        "TimexCumul  is RUNNING (1 threads). 500 MS total\n"
        "TimexCumul  is RUNNING (1 threads). 1,500 MS total\n"
        "TimexCumul  is RUNNING (1 threads). 2,000 MS total\n"
        "TimexCumul  is stopped. 2,000 MS total\n";
    EXPECT_EQ(cumul.substr(0, firstPass.size()), firstPass);
    // rfind locates the start of the last report, so this compares the final line including its
    // line end.
    EXPECT_EQ(cumul.substr(cumul.rfind("TimexCumul")), "TimexCumul  is stopped. 6,000 MS total\n");
}
