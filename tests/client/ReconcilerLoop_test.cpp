/*
 * Drives runReconcilerLoop on the test's own thread with a manual clock, using callbacks that
 * record each pass and rest in steps and set stop to end the run.
 */
#include "client/ReconcilerLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace norvane::client {
namespace {

// The loop runs on the test's thread: each pass says what happens next.
struct LoopFixture : ::testing::Test {
    qorvel::commons::qvManualClock clock;
    qorvel::commons::qvMutex lock;
    std::condition_variable wake;
    std::atomic<int64_t> waitMs{0};
    std::atomic<bool> stop{false};
    std::vector<std::string> steps;

    // The condition variable cannot be copied, so the result refers to the fixture's own and must
    // not outlive it.
    ReconcilerRest rest() {
        return {clock, lock, wake, waitMs, {}, [this] { steps.push_back("rested"); }};
    }
};

TEST_F(LoopFixture, AFailedPassIsLoggedAndTheLoopGoesOnUntilStop) {
    const log2::LogBind log(std::string("loop"));
    testsupport::LogCapture captured(log2::Log::ERROR);
    int passes = 0;
    runReconcilerLoop(
        log, stop,
        [&] {
            // Recorded before the throw, so the failed pass still shows up in steps.
            steps.push_back("pass");
            if (++passes == 1)
                throw std::runtime_error("broken pass");
            stop = true;
        },
        rest());
    // The failed pass skips its rest; the stopping one ends the loop before resting.
    EXPECT_EQ(steps, (std::vector<std::string>{"pass", "pass"}));
    EXPECT_NE(captured.all().find("Error in thread loop; restarting"), std::string::npos)
        << captured.all();
    EXPECT_NE(captured.all().find("broken pass"), std::string::npos) << captured.all();
}

TEST_F(LoopFixture, WokenEndsARestThatTheClockWouldNotEnd) {
    waitMs = int64_t(1) << 40;  // the manual clock never gets there
    bool woken = false;
    ReconcilerRest r = rest();
    r.woken = [&] { return woken; };
    r.afterWait = [&] {
        steps.push_back("rested");
        woken = false;
    };
    runReconcilerLoop(
        log2::LogBind(std::string("loop")), stop,
        [&] {
            steps.push_back("pass");
            // The size counts rests too: it is 1, 3 and 5 after each pass's push, so the third
            // pass sets stop.
            if (steps.size() > 3)
                stop = true;
            // No other thread exists to notify wake, so the condition must already hold when the
            // rest begins.
            woken = true;
        },
        r);
    EXPECT_EQ(steps, (std::vector<std::string>{"pass", "rested", "pass", "rested", "pass"}));
}

}  // namespace
}  // namespace norvane::client
