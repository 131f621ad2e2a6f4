// Stop requests, shutdown information and shutdown hooks (hooks run in child processes).
#include "commons/GeneralShutdownHook.h"
#include "commons/ProcessStopper.h"
#include "commons/qvShutdownInfo.h"

#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace qorvel::commons;

namespace {

// A null stopper counts as "no stop requested" in the three static calls, so code can pass on an
// optional stopper without testing the pointer first.
TEST(ProcessStopperTest, AbsentStopperNeverStops) {
    EXPECT_FALSE(ProcessStopper::safeHaveToStop(nullptr));
    EXPECT_NO_THROW(ProcessStopper::safeThrowExceptionIfStop(nullptr));
    EXPECT_NO_THROW(ProcessStopper::safeThrowRealExceptionIfStop(nullptr));
}

// The request is a latch: a second shutdownWhenPossible changes nothing, and neither reading the
// flag nor throwing because of it clears it. The last check depends on that, since it throws again
// from the same stopper.
TEST(ProcessStopperTest, RequestStaysAndThrowsBothKinds) {
    ProcessStopper s;
    EXPECT_FALSE(s.haveToStop());
    EXPECT_NO_THROW(ProcessStopper::safeThrowExceptionIfStop(&s));
    s.shutdownWhenPossible();
    s.shutdownWhenPossible();
    EXPECT_TRUE(s.haveToStop());
    EXPECT_TRUE(ProcessStopper::safeHaveToStop(&s));
    // The standard handlers come first on purpose. If the stop derived from std::runtime_error or
    // std::logic_error, one of them would take it and fail the test, so a worker's usual error
    // handling cannot swallow a stop.
    try {
        ProcessStopper::safeThrowExceptionIfStop(&s);
        // Reached only if the call returns without throwing.
        ADD_FAILURE();
    } catch (const std::runtime_error&) {
        ADD_FAILURE() << "an ordinary handler caught the stop";
    } catch (const std::logic_error&) {
        ADD_FAILURE() << "an ordinary handler caught the stop";
    } catch (const qvProcessStoppedError& e) {
        EXPECT_FALSE(e.hasMessage());
    }
    EXPECT_THROW(ProcessStopper::safeThrowRealExceptionIfStop(&s),
                 qvProcessStoppedManuallyException);
}

TEST(QvShutdownInfoTest, CollectsTextsInOrder) {
    qvShutdownInfo info;
    // With no text added the shutdown counts as complete; one addNotShutdown is enough to turn it
    // false. The joined text ends every entry with a newline, the last one too, so "a" and "b"
    // give "a\nb\n".
    EXPECT_TRUE(info.hasShutdown());
    EXPECT_EQ(info.getErrorsAsString(), "");
    info.addNotShutdown("a");
    info.addNotShutdown("b");
    EXPECT_FALSE(info.hasShutdown());
    EXPECT_EQ(info.getErrorsAsString(), "a\nb\n");
}

// Writes its word to standard error when it runs.
class WordHook : public GeneralShutdownHook {
public:
    // Keeps both pointers as given, so the word must outlive the hook (the tests pass literals)
    // and so must the hook to disarm.
    explicit WordHook(const char* word, GeneralShutdownHook* toDisarm = nullptr)
        : word_(word), toDisarm_(toDisarm) {}
    void onProcessShutdown() override {
        // Disarming comes before the output, so once the word is on standard error the other hook
        // has already been dealt with.
        if (toDisarm_)
            toDisarm_->disableAndDeregisterCallback();
        std::fprintf(stderr, "[%s]", word_);
        std::fflush(stderr);
    }

private:
    const char* word_;
    GeneralShutdownHook* toDisarm_;
};

class ShutdownHookDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary afresh for the child instead of carrying on from
    // a bare fork, which matters because these children run exit handlers and one of them starts a
    // thread.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ShutdownHookDeathTest, ArmedHooksRunOnceAtExitInOrder) {
    // std::exit runs atexit handlers and static destructors in reverse order of registration, so a
    // static hook built before a handler is registered is still alive when that handler runs. The
    // anchored pattern makes the count exact: a second run at exit would give [a][b][a][b] and
    // fail. Status 3 shows that the explicit run returned to the child.
    EXPECT_EXIT(
        {
            static WordHook a("a");
            static WordHook b("b");
            a.initialize();
            b.initialize();
            GeneralShutdownHook::runShutdownHooks();  // the exit handler finds the run done
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^\\[a\\]\\[b\\]$");
}

TEST_F(ShutdownHookDeathTest, DisarmedHookIsRemovedAndDoesNotRun) {
    // Both hooks are registered and a is withdrawn before the exit begins, so the anchored pattern
    // accepts the word of b alone.
    EXPECT_EXIT(
        {
            static WordHook a("a");
            static WordHook b("b");
            a.initialize();
            b.initialize();
            a.disableAndDeregisterCallback();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[b\\]$");
}

// The order of registration makes this case: a goes in before b, so it runs first and can disarm b
// before b has its turn. Swapped, b would already have written its word.
TEST_F(ShutdownHookDeathTest, HookDisarmedDuringTheExitRunsButDoesNothing) {
    // b is disarmed by a while the exit is under way: the removal is refused (and reported),
    // b still runs and does nothing.
    EXPECT_EXIT(
        {
            static WordHook b("b");
            static WordHook a("a", &b);
            a.initialize();
            b.initialize();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[a\\]$");
}

TEST_F(ShutdownHookDeathTest, SignalsRunTheHooks) {
    // The expected status is 128 plus the signal number, on Linux 143 for SIGTERM (15) and 130 for
    // SIGINT (2). ExitedWithCode accepts a normal exit only, so a child killed directly by the
    // signal fails.
    for (int sig : {SIGTERM, SIGINT}) {
        // pause() returns after a handled signal, so the loop keeps the child waiting until the
        // process exits. Without it the statement could finish first, which a death test counts as
        // a failure.
        EXPECT_EXIT(
            {
                static WordHook a("a");
                a.initialize();
                std::raise(sig);
                for (;;)
                    pause();
            },
            ::testing::ExitedWithCode(128 + sig), "^\\[a\\]$");
    }
}

// Runs in the test process itself, where a is a local object. The final disarm therefore matters:
// it leaves no registration behind for a hook that ends with the test.
TEST(ShutdownHookTest, SecondRegistrationIsReportedAndFails) {
    norvane::testsupport::DiagnosticsCapture diag;
    WordHook a("a");
    a.initialize();
    EXPECT_THROW(a.initialize(), std::invalid_argument);
    EXPECT_NE(
        diag.text().find("INTERNALERROR:Adding shutdown hook failed.Hook previously registered"),
        std::string::npos);
    // The refused second call left the first registration in place. Once that is removed,
    // initialize() no longer counts as a repeat and enables the callback again.
    a.disableAndDeregisterCallback();
    EXPECT_FALSE(a.isCallbackEventEnabled());
    a.initialize();  // registers again and re-arms
    EXPECT_TRUE(a.isCallbackEventEnabled());
    a.disableAndDeregisterCallback();
}

TEST_F(ShutdownHookDeathTest, HookDisarmedFromAnotherThreadDuringTheExitDoesNotWaitForTheRun) {
    // a's work waits for a worker that disarms b: the refusal reaches the worker at once
    // instead of waiting for the run that waits for it.
    struct WaitsForWorker : GeneralShutdownHook {
        // Null until the child sets it; the hook uses it unchecked, so it must be set before the
        // exit starts.
        GeneralShutdownHook* other = nullptr;
        void onProcessShutdown() override {
            std::thread worker([this] { other->disableAndDeregisterCallback(); });
            worker.join();
            std::fprintf(stderr, "[joined]");
            std::fflush(stderr);
        }
    };
    // a is registered first and joins its worker before returning, so b is disarmed by the time
    // its turn comes and only [joined] is written.
    EXPECT_EXIT(
        {
            static WordHook b("b");
            static WaitsForWorker a;
            a.other = &b;
            a.initialize();
            b.initialize();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[joined\\]$");
}

TEST_F(ShutdownHookDeathTest, RegistrationsDuringTheExitAreRefusedWithReports) {
    struct Late : GeneralShutdownHook {
        void onProcessShutdown() override {
            // Built and registered for the first time while the exit is already running. Here
            // initialize() must report and return; an exception would skip the output below.
            static WordHook extra("extra");
            norvane::testsupport::DiagnosticsCapture diag;
            extra.initialize();
            extra.disableAndDeregisterCallback();
            std::fprintf(stderr, "%s", diag.text().c_str());
        }
    };
    // The pattern is not anchored, and (.|\n)* allows other text and line breaks between the two
    // reports, but the refused registration must come before the refused removal.
    EXPECT_EXIT(
        {
            static Late late;
            late.initialize();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Adding shutdown hook failed, the process may be shutting down.Shutdown in progress(.|\n)*"
        "Exception Shutdown in progress while deregistering shutdown hook, means vm is shutting "
        "down. Can be "
        "ignored.");
}

}  // namespace
