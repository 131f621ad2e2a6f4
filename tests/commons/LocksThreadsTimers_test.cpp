// Busy-flag locks, the cyclic worker and the restartable timer, driven by a manual clock.
#include "commons/InfTimer.h"
#include "commons/SimpleLock.h"
#include "commons/SimpleLockArray.h"
#include "commons/qorvelThread.h"
#include "commons/qvThreadNames.h"

#include "support/DiagnosticsCapture.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qorvel::commons;
using norvane::testsupport::eventually;

namespace {

// Initialising this constant registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const kScratch =
    ::testing::AddGlobalTestEnvironment(new norvane::testsupport::ScratchWorkingDirectory);

// ---- SimpleLock / SimpleLockArray ----

TEST(SimpleLockTest, UnlockOfAnUnlockedLockAndReleaseFromAnotherThread) {
    SimpleLock lock;
    // Releasing a free lock changes nothing: it stays free, and the next lock() still succeeds.
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.lock());
    std::atomic<bool> got{false};
    // The two threads may run in either order. If the release comes first, the waiter takes the
    // lock at once; otherwise it blocks until the release. Either way the waiter ends up holding
    // it, which is why the lock is still busy at the end.
    std::thread waiter([&] {
        lock.lock();
        got = true;
    });
    std::thread other([&] { lock.unlock(); });  // no owner: any thread may release
    other.join();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(lock.isLocked());
}

TEST(SimpleLockTest, WaiterKeepsRetestingEveryFiveSecondsUntilReleased) {
    auto clock = std::make_shared<qvManualClock>();
    SimpleLock lock(clock);
    lock.lock();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        lock.lock();
        got = true;
    });
    for (int64_t round = 1; round <= 3; ++round) {
        // The clock may move only after the wait has begun, because a wait that starts later would
        // count its time from the new reading and not expire. Round 1 sees one wait, and its
        // timeout starts the second; after round 3 a fourth is pending.
        ASSERT_TRUE(eventually([&] { return clock->timedWaitsBegun() >= round; }));
        EXPECT_FALSE(got);
        clock->advance(SimpleLock::kReWaitMs);  // the wait times out and begins again
    }
    ASSERT_TRUE(eventually([&] { return clock->timedWaitsBegun() >= 4; }));
    EXPECT_FALSE(got);
    // The clock stands still from here on, so it is the release that ends the fourth wait, not a
    // timeout.
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(SimpleLockArrayTest, SlotsAreIndependentAndChecked) {
    SimpleLockArray locks(3);
    EXPECT_TRUE(locks.lock(0));
    EXPECT_TRUE(locks.lock(2));
    EXPECT_TRUE(locks.isLocked(0));
    EXPECT_FALSE(locks.isLocked(1));
    locks.unlock(0);
    EXPECT_FALSE(locks.isLocked(0));
    // The nearest indexes outside a three-slot array, one on either side of 0 to 2.
    for (int32_t bad : {-1, 3}) {
        EXPECT_THROW(locks.lock(bad), std::out_of_range);
        EXPECT_THROW(locks.unlock(bad), std::out_of_range);
        EXPECT_THROW((void)locks.isLocked(bad), std::out_of_range);
    }
    EXPECT_THROW(SimpleLockArray(-1), std::length_error);
}

TEST(SimpleLockArrayTest, WaiterOfAReleasedSlotProceedsWithinOneReWait) {
    auto clock = std::make_shared<qvManualClock>();
    SimpleLockArray locks(3, clock);
    locks.lock(1);
    locks.lock(2);
    std::atomic<int> done1{0}, done2{0};
    std::thread w2([&] {
        locks.lock(2);
        done2 = 1;
    });
    std::thread w1([&] {
        locks.lock(1);
        done1 = 1;
    });
    // Both waiters must be blocked before slot 1 is released. With the clock still, two begun
    // waits stand for the two threads.
    ASSERT_TRUE(eventually([&] { return clock->timedWaitsBegun() >= 2; }));
    locks.unlock(1);  // wakes one waiter, maybe the one for slot 2
    // If the single wake-up went to the waiter for slot 2, the waiter for slot 1 gets going
    // through this timeout and finds its slot free.
    clock->advance(SimpleLockArray::kReWaitMs);
    ASSERT_TRUE(eventually([&] { return done1.load() == 1; }));
    EXPECT_EQ(done2.load(), 0);
    EXPECT_TRUE(locks.isLocked(2));
    // The first waiter has already left, so this wake-up can reach nobody but the waiter for slot
    // 2, and no clock step is needed.
    locks.unlock(2);
    w1.join();
    w2.join();
    EXPECT_EQ(done2.load(), 1);
}

// ---- qorvelThread ----

class CountingWorker : public qorvelThread {
public:
    using qorvelThread::qorvelThread;
    // The thread must end here, in the derived destructor. Later the counters and this class's
    // doThreadTask would be gone while the worker could still call them.
    ~CountingWorker() override { shutdownAndWaitTillDown(); }
    void doThreadTask() override {
        // Zero means no failure. With 2, the first run sees 0 + 1 and passes; the second sees 1 +
        // 1, counts itself and then throws, so the failed run is included in tasks.
        if (failOnTask.load() && tasks.load() + 1 == failOnTask.load()) {
            ++tasks;
            throw std::runtime_error("task failed");
        }
        ++tasks;
    }
    std::atomic<int> tasks{0};
    std::atomic<int> failOnTask{0};
};

// The workers, servers and sends of the process draw their default names from one counter.
TEST(QorvelThreadTest, DefaultNameTakesTheNextNumberOfTheSharedCounter) {
    // Asking for a name uses up a number. If this returns "Thread-7", substr(7) leaves "7" and the
    // worker must be "Thread-8", provided nothing else draws a name in between.
    const std::string before = nextDefaultThreadName();
    CountingWorker w;
    w.startThread(true, true, 0);
    EXPECT_EQ(w.getName(), "Thread-" + std::to_string(std::stoll(before.substr(7)) + 1));
}

TEST(QorvelThreadTest, TaskFirstThenOncePerPause) {
    auto clock = std::make_shared<qvManualClock>();
    CountingWorker w(clock);
    // False as the second argument runs the task before the first pause; the third argument is the
    // pause in milliseconds.
    w.startThread(true, false, 1000);
    EXPECT_EQ(w.getName().rfind("Thread-", 0), 0u);
    for (int expected = 1; expected <= 3; ++expected) {
        // Waiting for the task count alone is not enough: the worker could still be on its way
        // into the pause, and the clock step would be missed.
        ASSERT_TRUE(eventually(
            [&] { return w.tasks.load() == expected && clock->timedWaitsBegun() >= expected; }));
        clock->advance(1000);
    }
    // One immediate run plus three pauses of 1000 ms make four.
    ASSERT_TRUE(eventually([&] { return w.tasks.load() == 4; }));
    // The worker is in, or about to enter, a pause on a clock that no longer moves, so the
    // shutdown has to end that pause itself, without running a fifth task.
    w.shutdownAndWaitTillDown();
    EXPECT_TRUE(w.hasShutdown());
    EXPECT_EQ(w.tasks.load(), 4);
}

TEST(QorvelThreadTest, SleepFirstRunsTheTaskAfterThePause) {
    auto clock = std::make_shared<qvManualClock>();
    CountingWorker w(clock);
    w.startThread(true, true, 1000);
    ASSERT_TRUE(eventually([&] { return clock->timedWaitsBegun() >= 1; }));
    // The pause has begun and the clock has not moved, so a run here would mean the task came
    // first.
    EXPECT_EQ(w.tasks.load(), 0);
    clock->advance(1000);
    ASSERT_TRUE(eventually([&] { return w.tasks.load() == 1; }));
}

TEST(QorvelThreadTest, RerunZeroWaitsForWakeUps) {
    auto clock = std::make_shared<qvManualClock>();
    CountingWorker w(clock);
    // A pause of 0 means waiting without a time limit, which is why the loop below counts untimed
    // waits and no clock step is used.
    w.startThread(true, false, 0);
    // A wake-up counts only once the worker waits for it.
    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_TRUE(eventually(
            [&] { return w.tasks.load() == expected && clock->untimedWaitsBegun() >= expected; }));
        w.wakeUpThread();
    }
    ASSERT_TRUE(eventually([&] { return w.tasks.load() == 3; }));
    w.shutdownAndWaitTillDown();
    EXPECT_EQ(w.tasks.load(), 3);
    w.shutdownAndWaitTillDown();  // already ended: returns at once
}

TEST(QorvelThreadTest, FailingTaskAndNegativePauseEndTheWorker) {
    // Declared before the workers so that it is destroyed after them and outlasts their output.
    norvane::testsupport::DiagnosticsCapture diag;
    CountingWorker failing;
    // Set before the start, because the worker reads it on its first run.
    failing.failOnTask = 2;
    failing.startThread(true, false, 0);
    ASSERT_TRUE(eventually([&] { return failing.tasks.load() == 1; }));
    failing.wakeUpThread();
    ASSERT_TRUE(eventually([&] { return failing.hasShutdown(); }));
    EXPECT_EQ(failing.tasks.load(), 2);

    CountingWorker negative;
    // The first task runs before the pause is looked at, so the count reaches 1 and then the
    // negative timeout ends the worker.
    negative.startThread(true, false, -1);
    ASSERT_TRUE(eventually([&] { return negative.hasShutdown(); }));
    EXPECT_EQ(negative.tasks.load(), 1);
    // Both threads are waited for before the captured text is read.
    negative.shutdownAndWaitTillDown();
    failing.shutdownAndWaitTillDown();
    EXPECT_NE(diag.text().find("task failed"), std::string::npos);
    EXPECT_NE(diag.text().find("timeout value is negative"), std::string::npos);
}

TEST(QorvelThreadTest, NeverStartedWorkerStopsAtOnce) {
    CountingWorker w;
    // With no thread to wait for, this must return instead of blocking, and the worker does not
    // count as shut down afterwards.
    w.shutdownAndWaitTillDown();
    EXPECT_FALSE(w.hasShutdown());
}

// ---- InfTimer ----

class RecordingTarget : public InfTimerTarget {
public:
    // Indexed by timer ID, so IDs must stay within 0 to 3.
    std::atomic<int> fired[4] = {};
    std::function<void(int32_t)> onFire;

protected:
    void onSyncTimer(int32_t timerID) override {
        // The handler runs before the count goes up. A test that sees the new count knows the
        // handler has finished, and a handler can recognise the first firing by a count of 0.
        if (onFire)
            onFire(timerID);
        ++fired[timerID];
    }
};

TEST(InfTimerTest, DebugDumpOfAFreshIndependentTimer) {
    RecordingTarget target;
    // True gives the timer a thread of its own, so the shared one is reported as null.
    InfTimer timer(1, &target, true);
    EXPECT_EQ(timer.debugDump(),
              "gCommonRealTimer null\ngRealTimer present\ngCurrTimerTask null\n");
    // Long enough that the task is still pending when the dump is taken.
    timer.fireAfter(100000);
    EXPECT_EQ(timer.debugDump(),
              "gCommonRealTimer null\ngRealTimer present\ngCurrTimerTask present\n");
    timer.free();
    EXPECT_EQ(timer.debugDump(), "gCommonRealTimer null\ngRealTimer null\ngCurrTimerTask null\n");
    // A freed timer cannot be armed again.
    EXPECT_THROW(timer.fireAfter(1), std::logic_error);
}

// Timer 1 is under test; timer 2 on the same thread is a probe whose firing shows that the
// thread has handled everything due up to the probe's time.
class TimerOnManualClock : public ::testing::Test {
protected:
    // The order of these members matters: destruction runs backwards, so both timers go before the
    // target they call and the thread they run on.
    std::shared_ptr<qvManualClock> clock = std::make_shared<qvManualClock>();
    std::shared_ptr<qvRealTimer> thread = std::make_shared<qvRealTimer>(clock);
    RecordingTarget target;
    InfTimer timer{1, &target, thread};
    InfTimer probe{2, &target, thread};

    // Moves the clock by ms and waits until everything due by then has run.
    void passTime(int64_t ms) {
        // The probe is armed for the very moment the clock will reach. When timer 1 is due at that
        // same moment, as after passTime(999) and passTime(1), the tests count on the timer armed
        // earlier being run first.
        const int before = target.fired[2].load();
        probe.fireAfter(static_cast<int32_t>(ms));
        clock->advance(ms);
        ASSERT_TRUE(eventually([&] { return target.fired[2].load() == before + 1; }));
    }
};

TEST_F(TimerOnManualClock, FiresOncePerArming) {
    timer.fireAfter(1000);
    passTime(999);
    EXPECT_EQ(target.fired[1].load(), 0);
    passTime(1);
    EXPECT_EQ(target.fired[1].load(), 1);
    // Ten more seconds without a second firing show that an arming is used up by one firing.
    passTime(10000);
    EXPECT_EQ(target.fired[1].load(), 1);
    EXPECT_NE(timer.debugDump().find("gCurrTimerTask null\n"), std::string::npos);
    timer.fireAfter(500);
    passTime(500);
    EXPECT_EQ(target.fired[1].load(), 2);
}

TEST_F(TimerOnManualClock, RearmingReplacesTheEarlierArming) {
    timer.fireAfter(1000);
    // The arming for 1000 is dropped: nothing has fired at 2000, one firing comes at 3000, and
    // none follows.
    timer.fireAfter(3000);
    passTime(2000);
    EXPECT_EQ(target.fired[1].load(), 0);
    passTime(1000);
    EXPECT_EQ(target.fired[1].load(), 1);
    passTime(5000);
    EXPECT_EQ(target.fired[1].load(), 1);
}

TEST_F(TimerOnManualClock, StopTimerPreventsTheFiring) {
    timer.fireAfter(1000);
    passTime(500);
    timer.stopTimer();
    passTime(1000);
    EXPECT_EQ(target.fired[1].load(), 0);
}

TEST_F(TimerOnManualClock, HandlerMayRearmItsOwnTimer) {
    target.onFire = [this](int32_t id) {
        // The count is still 0 during the first firing, so the timer rearms itself once and the
        // total stops at 2.
        if (id == 1 && target.fired[1].load() == 0)
            timer.fireAfter(100);
    };
    timer.fireAfter(100);
    passTime(100);
    EXPECT_EQ(target.fired[1].load(), 1);
    passTime(100);
    EXPECT_EQ(target.fired[1].load(), 2);
    passTime(1000);
    EXPECT_EQ(target.fired[1].load(), 2);
}

TEST_F(TimerOnManualClock, NegativeDelayFailsAfterCancellingTheEarlierArming) {
    timer.fireAfter(100);
    // The earlier arming is cancelled before the delay is checked, so the 100 ms firing is lost
    // even though the call throws. The dump still reports a task until stopTimer clears it.
    EXPECT_THROW(timer.fireAfter(-1), std::invalid_argument);
    EXPECT_NE(timer.debugDump().find("gCurrTimerTask present\n"), std::string::npos);
    passTime(1000);
    EXPECT_EQ(target.fired[1].load(), 0);
    timer.stopTimer();
    EXPECT_NE(timer.debugDump().find("gCurrTimerTask null\n"), std::string::npos);
}

TEST(InfTimerTest, SharedTimerThreadDeliversToSeveralTimers) {
    RecordingTarget target;
    InfTimer a(1, &target, false);
    InfTimer b(2, &target, false);
    // The first 25 characters are exactly the first line of the dump, including its line break.
    EXPECT_EQ(a.debugDump().substr(0, 25), "gCommonRealTimer present\n");
    a.fireAfter(1);
    b.fireAfter(1);
    ASSERT_TRUE(
        eventually([&] { return target.fired[1].load() == 1 && target.fired[2].load() == 1; }));
}

TEST(InfTimerTest, DestroyingATimerWaitsForTheFiringInProgress) {
    std::atomic<bool> inHandler{false}, release{false}, handlerDone{false};
    RecordingTarget target;
    target.onFire = [&](int32_t) {
        inHandler = true;
        while (!release.load())
            std::this_thread::yield();
        handlerDone = true;
    };
    auto timer = std::make_unique<InfTimer>(1, &target, true);
    timer->fireAfter(0);
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
    std::atomic<bool> resetReturned{false};
    // The reset needs its own thread, since it blocks until the handler ends and this thread has
    // to release the handler.
    std::thread destroyer([&] {
        timer.reset();
        resetReturned = true;
    });
    // Gives a reset that does not wait enough time to return. A slow machine can make this check
    // miss such a case, but cannot make it fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(resetReturned.load());
    release = true;
    destroyer.join();
    // The destroyer has been joined, so a finished handler here means the reset outlasted the
    // firing.
    EXPECT_TRUE(handlerDone.load());
}

TEST(InfTimerTest, HandlerMayDestroyItsOwnTimer) {
    // Nothing waits for a firing that destroyed its own timer: the target lives on.
    static RecordingTarget target;
    std::unique_ptr<InfTimer> timer = std::make_unique<InfTimer>(1, &target, true);
    std::atomic<bool> destroyed{false};
    target.onFire = [&](int32_t) {
        // This runs on the timer's own thread, where waiting for the current firing to end would
        // mean waiting for itself.
        timer.reset();
        // The target's counter is raised after this flag is set, possibly when the test has
        // already returned, hence the static storage.
        destroyed = true;
    };
    InfTimer* raw = timer.get();
    raw->fireAfter(0);
    ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
}

}  // namespace
