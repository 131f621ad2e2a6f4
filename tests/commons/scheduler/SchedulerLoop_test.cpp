// The scheduler's clock loop, tasks and runners on a clock that the loop drives itself: days of
// schedule (daylight-saving change days included) in milliseconds of real time.
#include "commons/qorvelError.h"
#include "commons/scheduler/TestSchedulerStorage.h"
#include "commons/scheduler/TestTaskBodies.h"
#include "commons/scheduler/qvScheduler.h"
#include "commons/scheduler/qvSchedulerBrokenTime.h"
#include "commons/scheduler/qvSchedulerDTask.h"
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include "SimClock.h"
#include "support/DiagnosticsCapture.h"
#include "support/LocaleZone.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qorvel::scheduler;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;

// The fields are read as local time in the zone in force at the call, so a test that sets a zone
// has to do so before it computes moments. Months count from 1.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return qvSchedulerComn::EncodeDateTime(y, mo, d, h, mi, s).getTime();
}

// Last-run times in memory; an absent pair reads as gDefault. Called under the scheduler lock.
class MemoryStorage : public qvSchedulerStorage {
public:
    explicit MemoryStorage(int64_t defaultMs) : gDefault(defaultMs) {}
    Date getPersistentLastRunTime(const std::string& task, const std::string& time) override {
        // Task and time names are joined by a dash, so time "a" of task "two" is stored as
        // "two-a"; the expectations in the tests use these joined keys.
        auto it = gValues.find(task + "-" + time);
        return Date(it == gValues.end() ? gDefault : it->second);
    }
    void setPersistentLastRunTime(const std::string& task, const std::string& time,
                                  const Date& lastRun) override {
        gValues[task + "-" + time] = lastRun.getTime();
        // gValues keeps just the latest run per key, while this list keeps each write in order,
        // which lets tests see how often and when runs completed.
        gSets.push_back({task + "-" + time, lastRun.getTime()});
    }
    int64_t gDefault;
    std::map<std::string, int64_t> gValues;
    std::vector<std::pair<std::string, int64_t>> gSets;
};

// Records the clock's time at every call (the clock stands still while a firing is in
// progress, so that is the firing pass's time) and answers with the next scripted result.
class RecordingBody : public qvSchedulerRunnableTask {
public:
    explicit RecordingBody(qorvel::commons::qvClock& clock) : gClock(clock) {}
    std::shared_ptr<qvSchedulerRunResult> run(qvSchedulerDTask&, qvSchedulerDTime&) override {
        // Runs arrive on runner threads while the test thread reads through calls(), so both take
        // this lock.
        std::lock_guard<std::mutex> g(gLock);
        // Recorded before the throw below, so a failing run still counts as a call.
        gCalls.push_back(gClock.currentTimeMillis());
        // The exchange clears the flag, so one run fails and the following ones proceed; a failing
        // run takes nothing from the script.
        if (gThrowOnce.exchange(false))
            throw std::runtime_error("body failed");
        // With the script used up, null stands for a normal completion, after which the scheduler
        // stores the run time.
        if (gScript.empty())
            return nullptr;
        auto r = gScript.front();
        gScript.erase(gScript.begin());
        return r;
    }
    std::vector<int64_t> calls() {
        std::lock_guard<std::mutex> g(gLock);
        return gCalls;
    }
    std::mutex gLock;
    std::vector<int64_t> gCalls;
    // Tests fill this without the lock, which works because they do it before letting the clock
    // run, when no body can be called yet.
    std::vector<std::shared_ptr<qvSchedulerRunResult>> gScript;
    std::atomic<bool> gThrowOnce{false};

private:
    // Borrowed, not owned: the clock has to outlive the last run of the body.
    qorvel::commons::qvClock& gClock;
};

// A scheduler on a SimClock that starts (and stands) at startMs, with a memory storage whose
// absent pairs read as startMs.
struct Rig {
    explicit Rig(int64_t startMs, qvSchedulerOptions options = {})
        : clock(std::make_shared<norvane::testsupport::SimClock>(startMs)),
          scheduler(qvScheduler::create(clock, options)),
          storage(std::make_shared<MemoryStorage>(startMs)) {
        clock->watch(scheduler.get());
        scheduler->initStorage(storage);
        // The first pass meets an empty list, as it normally does.
        while (clock->waitsBegun() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Releases the rig's scheduler reference while the clock and the storage still exist; the
    // implicit order, the reverse of the declarations, would release the storage first.
    ~Rig() { scheduler.reset(); }
    std::shared_ptr<RecordingBody> addTask(const std::string& name,
                                           std::vector<std::shared_ptr<qvSchedulerDTime>> times) {
        auto body = std::make_shared<RecordingBody>(*clock);
        auto task = std::make_shared<qvSchedulerDTask>(name, body, scheduler);
        for (auto& t : times)
            task->addTime(t);
        // The task is added last, so the clock thread finds it with its times complete. Those
        // times need the storage set by the constructor, because addTime fails without one.
        scheduler->addTask(task);
        return body;
    }
    std::vector<std::pair<std::string, int64_t>> sets() {
        qvSchedulerLockGuard g(scheduler->lock());
        return storage->gSets;
    }
    // A fatal assertion returns from this method only, so the calling test carries on with its
    // next line.
    void run(int64_t untilMs) { ASSERT_TRUE(clock->runUntil(untilMs)); }

    // Members are initialised in the order declared here, not in that of the constructor's list,
    // and the scheduler is created from the clock. The clock must therefore stay first.
    std::shared_ptr<norvane::testsupport::SimClock> clock;
    std::shared_ptr<qvScheduler> scheduler;
    std::shared_ptr<MemoryStorage> storage;
};

// T cannot be deduced through std::function, so callers name the kind; their generic lambda then
// receives it by its concrete type and can set its fields before the scheduler sees it.
template <class T>
std::shared_ptr<T> timeOf(const std::string& name, const std::function<void(T&)>& set) {
    auto t = std::make_shared<T>(name);
    set(*t);
    return t;
}

// Every kind at a time inside the hour that the change skips or repeats, and at noon, walked
// pass by pass over the change day: each fires exactly once a day, at the next valid moment or
// at the first occurrence.
TEST(SchedulerLoop, DaylightSavingChangeDaysFireEveryKindOnceADay) {
    struct Day {
        const char* zone;
        int y, mo, d, h, mi;  // a wall time skipped or repeated that day
        int64_t wantMs;       // when it must fire
    } days[] = {
        {"Europe/Berlin", 2024, 3, 31, 2, 30, 1711846800000},     // skipped: at 03:00 CEST
        {"Europe/Berlin", 2024, 10, 27, 2, 30, 1729989000000},    // repeated: 02:30 CEST
        {"America/New_York", 2024, 3, 10, 2, 30, 1710054000000},  // skipped: at 03:00 EDT
        {"America/New_York", 2024, 11, 3, 1, 30, 1730611800000},  // repeated: 01:30 EDT
    };
    for (const auto& day : days) {
        SCOPED_TRACE(std::string(day.zone) + " " + std::to_string(day.mo));
        norvane::testsupport::LocaleZone zone(day.zone);
        // Passes are 10 s apart on the simulated clock. Starting on the full hour puts one exactly
        // on each expected moment, so recorded times can be compared for equality.
        const int64_t start = at(day.y, day.mo, day.d - 1, 20);
        // Ending at 04:00 on the following day brings the early daily time round a second time but
        // stops short of the next noon.
        const int64_t end = at(day.y, day.mo, day.d + 1, 4);
        Rig rig(start);
        std::map<std::string, std::vector<int64_t>> want;
        auto add = [&](const std::string& name, std::shared_ptr<qvSchedulerDTime> t,
                       std::vector<int64_t> expected) {
            rig.addTask(name, {std::move(t)});
            want[name + "-t"] = std::move(expected);
        };
        // Taken from the scheduler's own calendar code at noon, well away from the hour that
        // changes.
        const int lastDay = qvSchedulerDTime_EveryMonthLastDay("x").getLastDayOfMonth(
            Date(at(day.y, day.mo, day.d, 12)));
        for (const auto& when : {std::tuple{day.h, day.mi, "odd"}, std::tuple{12, 0, "noon"}}) {
            // Plain variables, not structured bindings: the lambdas below capture them.
            const auto h = std::get<0>(when);
            const auto mi = std::get<1>(when);
            const std::string t = std::get<2>(when);
            // Noon exists once on each of these days, so its moment comes from plain conversion,
            // while the odd time needs the tabulated one.
            const int64_t onDay = h == 12 ? at(day.y, day.mo, day.d, 12) : day.wantMs;
            std::vector<int64_t> daily{onDay};
            // The day after has an ordinary 02:30 or 01:30, so the daily kind must fire there too
            // and return to its normal wall time.
            if (h != 12)
                daily.push_back(at(day.y, day.mo, day.d + 1, h, mi));
            add("daily " + t,
                timeOf<qvSchedulerDTime_EveryDay>("t",
                                                  [&](auto& k) {
                                                      k.Sun = k.Mon = k.Tue = k.Wed = k.Thu =
                                                          k.Fri = k.Sat = true;
                                                      k.Hours = h;
                                                      k.Mins = mi;
                                                  }),
                daily);
            add("monthly " + t,
                timeOf<qvSchedulerDTime_EveryMonth>("t",
                                                    [&](auto& k) {
                                                        k.Day = day.d;
                                                        k.Hours = h;
                                                        k.Mins = mi;
                                                    }),
                {onDay});
            add("lastday " + t,
                timeOf<qvSchedulerDTime_EveryMonthLastDay>("t",
                                                           [&](auto& k) {
                                                               // Counts back from the end of the month: 31 March
                                                               // gives 0, 27 October gives 31 - 27 = 4 and 3
                                                               // November gives 30 - 3 = 27.
                                                               k.LastButPriorDays = lastDay - day.d;
                                                               k.Hours = h;
                                                               k.Mins = mi;
                                                           }),
                {onDay});
            add("yearly " + t,
                timeOf<qvSchedulerDTime_EveryYear>("t",
                                                   [&](auto& k) {
                                                       k.Month = day.mo;
                                                       k.Day = day.d;
                                                       k.Hours = h;
                                                       k.Mins = mi;
                                                   }),
                {onDay});
            add("once " + t,
                timeOf<qvSchedulerDTime_OneTime>("t",
                                                 [&](auto& k) {
                                                     k.Year = day.y;
                                                     k.Month = day.mo;
                                                     k.Day = day.d;
                                                     k.Hours = h;
                                                     k.Mins = mi;
                                                 }),
                {onDay});
        }
        rig.run(end);
        std::map<std::string, std::vector<int64_t>> got;
        // Several tasks are due in the same pass, so writes are grouped by key, and no order
        // between tasks is assumed.
        for (const auto& [key, ms] : rig.sets())
            got[key].push_back(ms);
        // Looking up a key that never fired creates an empty list, so a silent task fails the
        // comparison instead of being passed over.
        for (const auto& [key, expected] : want)
            EXPECT_EQ(got[key], expected) << key;
    }
}

TEST(SchedulerLoop, FirstTimeDueWinsAndABusyTaskIsSkipped) {
    norvane::testsupport::LocaleZone zone("UTC");
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    auto every = [](const char* name, int mins) {
        return timeOf<qvSchedulerDTime_EveryMins>(name, [mins](auto& k) { k.Mins = mins; });
    };
    // Both times belong to one task, and a task runs one firing at a time, so they compete for
    // each pass.
    rig.addTask("two", {every("a", 1), every("b", 1)});
    // A minute must be strictly exceeded. From 10:00:00 the pass at 10:01:00 is too early and
    // 10:01:10 fires "a". Its next turn is then past 10:02:10, at 10:02:20, and "b", fired at
    // 10:01:20, follows at 10:02:30. The next firing would be at 10:03:30, after the end of the
    // run.
    rig.run(start + 3 * kMin);
    // Both are due at 10:01:10; "a" fires, "b" at the next pass in which the task is idle.
    EXPECT_EQ(rig.sets(),
              (std::vector<std::pair<std::string, int64_t>>{{"two-a", start + kMin + 10'000},
                                                            {"two-b", start + kMin + 20'000},
                                                            {"two-a", start + 2 * kMin + 20'000},
                                                            {"two-b", start + 2 * kMin + 30'000}}));
}

TEST(SchedulerLoop, PostponementAndCatchUpAfterAPause) {
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    auto daily = [](const char* name, int h, int mi) {
        return timeOf<qvSchedulerDTime_EveryDay>(name, [=](auto& k) {
            // 4 August 2024 is a Sunday, so the times match on that day and on the Monday after
            // it.
            k.Sun = k.Mon = true;
            k.Hours = h;
            k.Mins = mi;
        });
    };
    auto secs = std::make_shared<qvSchedulerRunResult_PostponeSecs>();
    secs->gSecs = 600;
    auto bySecs = rig.addTask("secs", {daily("t", 10, 5)});
    // One scripted postponement; the second run finds the script empty and completes.
    bySecs->gScript = {secs};
    auto plain = rig.addTask("plain", {daily("t", 10, 5)});
    // Two postponements in a row, so the third run is the first to complete.
    plain->gScript = {std::make_shared<qvSchedulerRunResult_Postpone>(),
                      std::make_shared<qvSchedulerRunResult_Postpone>()};
    auto late = rig.addTask("late", {daily("t", 11, 0)});
    // gSecs keeps its default here, which the expectation below treats as 0.
    auto zero = std::make_shared<qvSchedulerRunResult_PostponeSecs>();
    auto bySecsZero = rig.addTask("zero", {daily("t", 10, 5)});
    bySecsZero->gScript = {zero};

    // Stops before 11:00, so "late" has not yet been due when the clock jumps.
    rig.run(at(2024, 8, 4, 10, 30));
    const int64_t fired = at(2024, 8, 4, 10, 5);
    // Quiet until 10:15:00, then the first pass strictly later.
    EXPECT_EQ(bySecs->calls(), (std::vector<int64_t>{fired, fired + 10 * kMin + 10'000}));
    EXPECT_EQ(plain->calls(), (std::vector<int64_t>{fired, fired + 10'000, fired + 20'000}));
    // gSecs 0: due again at the very next pass.
    EXPECT_EQ(bySecsZero->calls(), (std::vector<int64_t>{fired, fired + 10'000}));
    // Postponed runs leave no entry: each task appears once, with the time of the run that
    // completed, and so the tasks are ordered by how long they were put off.
    EXPECT_EQ(rig.sets(), (std::vector<std::pair<std::string, int64_t>>{
                              {"zero-t", fired + 10'000},
                              {"plain-t", fired + 20'000},
                              {"secs-t", fired + 10 * kMin + 10'000}}));

    // No pass from 10:30 to 15:00 (the process was paused): "late" catches up on the same day;
    // nothing fires again that day.
    rig.clock->setWall(at(2024, 8, 4, 15));
    // Running on to 23:00 covers many more passes after the catch-up at 15:00, any of which would
    // reveal a repeated firing.
    rig.run(at(2024, 8, 4, 23));
    EXPECT_EQ(late->calls(), (std::vector<int64_t>{at(2024, 8, 4, 15)}));
    // A pause over a whole matching day misses it: no catch-up across days.
    rig.clock->setWall(at(2024, 8, 6, 9));
    // 6 August is a Tuesday, which these times do not match. The Monday lay wholly inside the
    // pause, so a firing now could only be a late one.
    rig.run(at(2024, 8, 6, 23));
    EXPECT_EQ(late->calls().size(), 1u);
    EXPECT_EQ(bySecs->calls().size(), 2u);
}

class BrokenKind : public qvSchedulerDTime {
public:
    using qvSchedulerDTime::qvSchedulerDTime;
    // Called while the scheduler looks for due times, so this error leaves the pass itself, unlike
    // one thrown by a task's body, which is caught and reported.
    bool hasToRunNow(const qvSchedulerBrokenTime&) override {
        throw std::runtime_error("broken kind");
    }
};

// An error escaping a pass ends the clock thread: no later pass, and the process goes on.
TEST(SchedulerLoop, AnErrorInAPassEndsTheClockLoop) {
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    // Mins = 0 makes the task due at the first pass. It is added before the broken one, so it
    // still fires in the pass that then fails.
    auto body =
        rig.addTask("ok", {timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 0; })});
    rig.addTask("bad", {std::make_shared<BrokenKind>("x")});
    // Only permits the clock to move and does not insist on the target as rig.run() does; the loop
    // ends long before it gets there.
    rig.clock->allow(start + 30 * kMin);
    // The firing happens on another thread, so poll in real time, for about ten seconds at most.
    for (int i = 0; i < 10000 && body->calls().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A living loop would begin new waits during the pause below, since the clock may still move
    // by almost half an hour. An unchanged count shows that it has ended.
    const int64_t waits = rig.clock->waitsBegun();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(body->calls(), std::vector<int64_t>{start + 10'000});
    EXPECT_EQ(rig.clock->waitsBegun(), waits);
    // The time stays at the failing pass, as the loop is what drives this clock.
    EXPECT_EQ(rig.clock->currentTimeMillis(), start + 10'000);
}

TEST(SchedulerLoop, ABodyThatThrowsIsReportedAndItsRunRecorded) {
    norvane::testsupport::DiagnosticsCapture capture;
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    auto body =
        rig.addTask("t", {timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 1; })});
    // The first firing, at 10:01:10, throws. It is stored as a run all the same, so the next one
    // is measured from it and comes at 10:02:20 rather than at the very next pass.
    body->gThrowOnce = true;
    rig.run(start + 3 * kMin);
    EXPECT_EQ(body->calls(),
              (std::vector<int64_t>{start + kMin + 10'000, start + 2 * kMin + 20'000}));
    EXPECT_EQ(rig.sets().size(), 2u);
    EXPECT_NE(capture.text().find("Task ended with an exception. Will cleanup.\n"),
              std::string::npos);
}

// The storage file could not be read when the time was added and holds a damaged escape when
// the first run completes: the run is reported as a failed save, the task fires again, and
// once the file is repaired its times are saved.
TEST(SchedulerLoop, ADamagedStorageFileAtACompletionDoesNotStopTheTask) {
    class FirstReadFails : public TestSchedulerStorage {
    public:
        using TestSchedulerStorage::TestSchedulerStorage;

    protected:
        Entries readFile(const std::string& p) override {
            // The first read, made while the time is added, fails as an I/O error; later ones
            // reach the real file, whose content then decides.
            if (gReads++ == 0)
                throw qorvel::commons::FileIOError(p + " (Input/output error)");
            return TestSchedulerStorage::readFile(p);
        }

    private:
        int gReads = 0;  // under the scheduler lock
    };
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
    const std::string path = dir.file("scheduler.properties", "t-m=\\u12\n");
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    // Replaces the rig's memory storage, so rig.sets() sees nothing in this test. It has to happen
    // before addTask, because adding the time is what triggers the first read.
    rig.scheduler->initStorage(std::make_shared<FirstReadFails>(path, rig.clock));
    auto body =
        rig.addTask("t", {timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 1; })});
    rig.run(start + kMin + 30'000);
    EXPECT_EQ(body->calls(), std::vector<int64_t>{start + kMin + 10'000});
    // The failed save must still end the firing; a count left at 1 would mean the task is taken
    // for busy.
    EXPECT_EQ(rig.scheduler->getNoOfFiringsInProgress(), 0);
    EXPECT_NE(capture.text().find("Unable to save file: times will not be persistent"),
              std::string::npos);
    // Overwrites the same path with a valid entry between two runs, while the clock stands still.
    dir.file("scheduler.properties", "t-m=0\n");
    rig.run(start + 3 * kMin);
    const auto calls = body->calls();
    // Fatal, because the second call is indexed below.
    ASSERT_EQ(calls.size(), 2u);
    std::ifstream in(path);
    const std::string saved{std::istreambuf_iterator<char>(in), {}};
    // The repaired file held 0, so finding the time of the second call proves that a save took
    // place after the repair.
    EXPECT_NE(saved.find("t-m=" + std::to_string(calls[1])), std::string::npos) << saved;
}

// The exerciser's bodies print the simulated time; in real time they fail like any body.
TEST(SchedulerLoop, SimulatedTimeOfTheFastForwardMode) {
    norvane::testsupport::DiagnosticsCapture capture;
    // Sunday 2024-08-04 23:00:00.123 UTC; the next multiple of seven days is Thursday 8 August.
    const int64_t start = at(2024, 8, 4, 23) + 123;
    {
        // Fast-forward mode with 5 ms between passes. The inner scope releases the rig before the
        // captured lines are examined.
        Rig rig(start, qvSchedulerOptions{true, 5});
        auto task = std::make_shared<qvSchedulerDTask>("Daily", std::make_shared<TestTime>(),
                                                       rig.scheduler);
        task->addTime(timeOf<qvSchedulerDTime_EveryDay>("ed1", [](auto& k) {
            // Monday at 01:00 occurs once in the four simulated days from Sunday 23:00 to Thursday
            // 23:00, hence the single start line.
            k.Mon = true;
            k.Hours = 1;
        }));
        rig.scheduler->addTask(task);
        // 5 ms of the clock per pass, 20 simulated seconds each: four simulated days.
        rig.run(start + 5 * 4 * 4320);
        // Allows the simulated time to lag by one step of 20 s.
        EXPECT_GE(rig.scheduler->getFakeTime().getTime(), start + 4 * 86'400'000LL - 20'000);
    }
    const auto lines = capture.lines();
    // Follows the simulated passes in their 20 s steps to the first one in a new seven-day block
    // since the epoch. From Sunday 23:00:00.123 that takes 73 hours, or 13140 steps, and ends on
    // Thursday 00:00:00.123, so the milliseconds of the start are kept.
    int64_t boundary = start;
    while (boundary / 604'800'000 == start / 604'800'000)
        boundary += 20'000;
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "***daily has started at Mon Aug 05 01:00:00 UTC 2024",
                  "Time is now " + qorvel::commons::qorvelComn::standardDateText(boundary)}));

    // Drops the fast-forward lines so that the exact comparison below covers the real-time part
    // alone.
    capture.clear();
    Rig realTime(start);
    // There is no simulated time in this mode, so asking for it throws; the same error ends the
    // body's run below.
    EXPECT_THROW((void)realTime.scheduler->getFakeTime(), qorvel::commons::qorvelError);
    auto task = std::make_shared<qvSchedulerDTask>("Daily", std::make_shared<TestTime>(),
                                                   realTime.scheduler);
    task->addTime(timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 0; }));
    realTime.scheduler->addTask(task);
    realTime.run(start + 10'000);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"Task ended with an exception. Will cleanup."}));
    // The failed run is stored like a completed one.
    EXPECT_EQ(realTime.sets().size(), 1u);
}

TEST(SchedulerLoop, TaskListAndStorageOperations) {
    const int64_t start = at(2024, 8, 4, 10);
    auto clock = std::make_shared<norvane::testsupport::SimClock>(start);
    // Built without the rig, because the first checks need a scheduler that has no storage yet.
    auto s = qvScheduler::create(clock);
    clock->watch(s.get());
    auto body = std::make_shared<RecordingBody>(*clock);
    auto a1 = std::make_shared<qvSchedulerDTask>("a", body, s);
    auto a2 = std::make_shared<qvSchedulerDTask>("a", body, s);
    auto b = std::make_shared<qvSchedulerDTask>("b", body, s);

    EXPECT_THROW(a1->addTime(std::make_shared<qvSchedulerDTime_EveryMins>("m")),
                 qorvel::commons::qorvelError);
    // The failed addTime must not leave the time behind in the task.
    EXPECT_EQ(a1->getNoOfTimes(), 0);
    try {
        (void)s->getPersistentLastRunTime("a", "m");
        ADD_FAILURE();
    } catch (const qorvel::commons::qorvelError& e) {
        EXPECT_STREQ(e.what(), "qvScheduler Storage not initialized");
    }

    // The list becomes a1, b, a2, b: two tasks may share a name, and the same task may be listed
    // twice.
    for (auto& t : {a1, b, a2, b})
        s->addTask(t);
    EXPECT_EQ(s->getNoOfTasks(), 4);
    // Removal by name takes the first match only, so a2 survives and the list is b, a2, b.
    s->removeTask("a");
    EXPECT_EQ(s->getTask(0), b);
    EXPECT_EQ(s->getTask(1), a2);
    s->removeTask("nothing");
    // Removal by pointer goes by identity: this task is also called "b" but is not in the list, so
    // nothing changes.
    s->removeTask(std::make_shared<qvSchedulerDTask>("b", body, s));
    // Again only the first occurrence goes, which leaves a2, b.
    s->removeTask(b);
    EXPECT_EQ(s->getNoOfTasks(), 2);
    EXPECT_EQ(s->getTask(0), a2);
    EXPECT_EQ(s->getTask(1), b);
    EXPECT_THROW((void)s->getTask(2), std::out_of_range);
    // A negative index is refused as well and does not wrap to a huge unsigned one.
    EXPECT_THROW((void)s->getTask(-1), std::out_of_range);

    auto other = qvScheduler::create(clock);
    // A task is bound to the scheduler it was made with, and another one refuses it.
    EXPECT_THROW(other->addTask(a1), std::logic_error);
}

// Callers of one scheduler on many threads while its clock thread fires tasks on runner
// threads, and of the process-wide instance.
TEST(SchedulerLoop, ManyCallersAtOnce) {
    const int64_t start = at(2024, 8, 4, 10);
    Rig rig(start);
    std::vector<std::shared_ptr<RecordingBody>> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.push_back(
            rig.addTask("t" + std::to_string(i),
                        {timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 0; })}));
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    // Sized up front, with one slot per thread, so the threads write without a lock; the slots are
    // read after the joins.
    std::vector<qvScheduler*> instances(4);
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            instances[i] = qvScheduler::getObj().get();
            auto body = std::make_shared<RecordingBody>(*rig.clock);
            int n = 0;
            while (!stop.load()) {
                // The name is particular to this thread, so its removals by name cannot hit the
                // rig's tasks or those of another caller.
                auto task = std::make_shared<qvSchedulerDTask>("c" + std::to_string(i), body,
                                                               rig.scheduler);
                task->addTime(timeOf<qvSchedulerDTime_EveryMins>("m", [](auto& k) { k.Mins = 0; }));
                rig.scheduler->addTask(task);
                (void)rig.scheduler->getNoOfTasks();
                (void)task->isFiring();
                (void)rig.scheduler->getPersistentLastRunTime("t0", "m");
                // Each round adds one task and removes it again, by pointer in even rounds and by
                // name in odd ones, so no caller leaves a task behind.
                if (++n % 2 == 0)
                    rig.scheduler->removeTask(task);
                else
                    rig.scheduler->removeTask("c" + std::to_string(i));
            }
        });
    }
    // If this fails, the test still goes on to stop and join the callers, which must happen before
    // the vector of threads is destroyed.
    rig.run(start + 30 * kMin);
    stop = true;
    for (auto& t : callers)
        t.join();
    for (auto* p : instances)
        EXPECT_EQ(p, qvScheduler::getObj().get());
    EXPECT_EQ(rig.scheduler->getNoOfTasks(), 4);
    // Thirty minutes at one pass per 10 s makes 180 passes, the last one exactly at the end. Each
    // task fires in every one of them, however much the callers change the list meanwhile.
    for (auto& b : bodies)
        EXPECT_EQ(b->calls().size(), 180u);
}

}  // namespace
