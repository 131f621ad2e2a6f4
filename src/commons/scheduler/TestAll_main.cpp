// Exerciser of the scheduler: one task of every schedule kind on the process-wide scheduler with
// the file storage "scheduler.properties" in the working directory, then an endless wait that
// SIGINT or SIGTERM ends. The clock mode is real time unless QV_SCHEDULER_FAST_FORWARD is "1"
// or "true"; QV_SCHEDULER_PAUSE_MS sets the pause between fast-forward passes (default 5).
#include "commons/GeneralShutdownHook.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadSafety.h"
#include "commons/scheduler/TestSchedulerStorage.h"
#include "commons/scheduler/TestTaskBodies.h"
#include "commons/scheduler/qvScheduler.h"
#include "commons/scheduler/qvSchedulerDTask.h"
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include <unistd.h>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace qorvel::scheduler {

namespace qc = commons::qorvelComn;

namespace {

// An unset variable leaves the default of qvSchedulerOptions: real time, and a pause of 5 ms.
qvSchedulerOptions optionsFromEnvironment() {
    qvSchedulerOptions options;
    if (const char* ff = std::getenv("QV_SCHEDULER_FAST_FORWARD"))
        options.fastForward = std::strcmp(ff, "1") == 0 || std::strcmp(ff, "true") == 0;
    if (const char* pause = std::getenv("QV_SCHEDULER_PAUSE_MS")) {
        int64_t ms = 0;
        const char* end = pause + std::strlen(pause);
        // from_chars takes no leading space or plus sign and stops at the first character that is
        // no digit. Requiring p == end turns "5ms" away, which would otherwise read as 5; "-5"
        // parses whole but fails ms >= 0, and an overflow shows in ec. In each case the default
        // pause stays.
        const auto [p, ec] = std::from_chars(pause, end, ms);
        if (ec == std::errc() && p == end && ms >= 0)
            options.fastForwardPauseMs = ms;
        else
            qc::showInternalWarning("QV_SCHEDULER_PAUSE_MS is not a count of milliseconds: " +
                                    std::string(pause));
    }
    return options;
}

}  // namespace

class TestAll {
public:
    // If this call creates the scheduler, its clock thread starts here, so passes may already run
    // while run is still adding tasks.
    TestAll() : scheduler(qvScheduler::getObj(optionsFromEnvironment())) {}

    void run() {
        // The storage comes before the tasks: a last-run lookup made through the scheduler without
        // a storage throws, and the clock thread does not wait for this setup.
        scheduler->initStorage(std::make_shared<TestSchedulerStorage>());
        settime_daily();
        settime_everymonth();
        settime_everyyear();
        settime_onetime();
        settime_everymins();
        settime_everymonthlastday();
        qc::printToOut("Going to sleep now");
        WakeOnShutdown hook(*this);
        hook.initialize();
        commons::qvUniqueLock lock(gLock);
        // The predicate runs with gLock held, inside the wait.
        commons::qvClock::system()->wait(gWake, lock.native(),
                                         [this]() QV_REQUIRES(gLock) { return gEnd; });
        // The wait returns with gLock held. It is given up before the thread parks for good, or
        // another call of wake would block at its guard.
        lock.native().unlock();
        // Only the shutdown registry ends the wait, and its thread ends the process once every
        // hook has run: returning would race that exit and deregister the hook mid-run.
        for (;;)
            pause();
    }

    std::shared_ptr<qvScheduler> scheduler;

private:
    // Ends the wait of run at SIGINT, SIGTERM or exit.
    class WakeOnShutdown : public commons::GeneralShutdownHook {
    public:
        explicit WakeOnShutdown(TestAll& owner) : gOwner(owner) {}
        // Done here and not left to a base destructor: onProcessShutdown is overridden in this
        // class and uses gOwner, so no callback may come once this part is gone.
        ~WakeOnShutdown() override { disableAndDeregisterCallback(); }
        void onProcessShutdown() override { gOwner.wake(); }

    private:
        TestAll& gOwner;
    };

    void wake() {
        scheduler->shutdown();
        {
            // Setting gEnd under gLock keeps the change from falling between the waiter's test of
            // the predicate and its sleep, where the notification would be lost.
            commons::qvLockGuard guard(gLock);
            gEnd = true;
        }
        gWake.notify_all();
    }

    std::shared_ptr<qvSchedulerDTask> newTask(const char* name,
                                              std::shared_ptr<qvSchedulerRunnableTask> body) {
        return std::make_shared<qvSchedulerDTask>(name, std::move(body));
    }

    void settime_daily() {
        // The file storage builds its key from the task name and the time name, so two times of
        // one task need different names: "Daily-ed1" and "Daily-ed2" are separate entries.
        auto task = newTask("Daily", std::make_shared<TestTime>());
        auto ed1 = std::make_shared<qvSchedulerDTime_EveryDay>("ed1");
        ed1->Hours = 10;
        ed1->Mins = 5;
        ed1->Sun = true;
        auto ed2 = std::make_shared<qvSchedulerDTime_EveryDay>("ed2");
        ed2->Hours = 17;
        ed2->Mins = 5;
        ed2->Mon = true;
        task->addTime(ed1);
        task->addTime(ed2);
        // Added last, with both times in place: the clock thread may take the task up as soon as
        // addTask releases the scheduler lock.
        scheduler->addTask(task);
        qc::printToOut("qvSchedulerDTime_EveryDay is set to run on every Sun 16:5 hrs, mon 17:5");
    }

    void settime_everymonth() {
        auto task = newTask("Monthly", std::make_shared<TestEveryMonth_Runnabletask>());
        auto em1 = std::make_shared<qvSchedulerDTime_EveryMonth>("em1");
        em1->Day = 23;
        em1->Hours = 16;
        em1->Mins = 7;
        auto em2 = std::make_shared<qvSchedulerDTime_EveryMonth>("em2");
        em2->Day = 25;
        em2->Hours = 16;
        em2->Mins = 40;
        task->addTime(em1);
        task->addTime(em2);
        scheduler->addTask(task);
        qc::printToOut(
            "qvSchedulerDTime_EveryMonth is set to run on 23rd of every month at 16:7 "
            "hrs, and 25th at 16:40");
    }

    void settime_everyyear() {
        auto task = newTask("Every Year", std::make_shared<TestEveryYear_Runnabletask>());
        auto ey1 = std::make_shared<qvSchedulerDTime_EveryYear>("ey1");
        // Months count from 1, so 2 is February, as the message says.
        ey1->Month = 2;
        ey1->Day = 9;
        ey1->Hours = 10;
        ey1->Mins = 20;
        qc::printToOut(
            "qvSchedulerDTime_Everyyear is set to run on 9th feb every year at 10:20 hrs");
        task->addTime(ey1);
        scheduler->addTask(task);
    }

    void settime_onetime() {
        auto task = newTask("One time", std::make_shared<TestOnetime_Runnabletask>());
        auto once = std::make_shared<qvSchedulerDTime_OneTime>("onetime");
        once->Year = 2008;
        once->Month = 8;
        once->Day = 4;
        once->Hours = 0;
        once->Mins = 9;
        qc::printToOut("onetime is set to run on 4th aug 2008 at 0:9");
        task->addTime(once);
        scheduler->addTask(task);
    }

    void settime_everymins() {
        auto task = newTask("Every mins", std::make_shared<TestEveryMins_Runnabletask>());
        auto every = std::make_shared<qvSchedulerDTime_EveryMins>("everymins");
        // In minutes: 300 / 60 = 5 hours. That is 18,000 s, or 900 fast-forward passes of 20 s
        // each; with the default pause of 5 ms the pauses alone add up to 4.5 s.
        every->Mins = 300;
        qc::printToOut("qvSchedulerDTime_EveryMins is set to run every 5 hours");
        task->addTime(every);
        scheduler->addTask(task);
    }

    void settime_everymonthlastday() {
        auto task = newTask("Lastday of Everymonth",
                            std::make_shared<TestEveryMonthLastDay_Runnabletask>());
        auto last = std::make_shared<qvSchedulerDTime_EveryMonthLastDay>("emlastday1");
        // Counted back from the last day, so the date moves with the length of the month: the 29th
        // in a month of 31 days, the 28th in one of 30.
        last->LastButPriorDays = 2;
        last->Hours = 16;
        last->Mins = 7;
        task->addTime(last);
        scheduler->addTask(task);
        qc::printToOut("qvSchedulerDTime_EveryMonthLastDay is set to run 2 days prior at 16:07");
    }

    commons::qvMutex gLock;
    std::condition_variable gWake;
    // Set once and never cleared, so a shutdown that comes before run reaches its wait is still
    // seen by the predicate.
    bool gEnd QV_GUARDED_BY(gLock) = false;
};

}  // namespace qorvel::scheduler

int main() {
    // An exception thrown during the setup ends here, with its trace on standard error and exit
    // status 1.
    try {
        qorvel::scheduler::TestAll testAll;
        testAll.run();
    } catch (const std::exception& e) {
        std::cerr << qorvel::commons::qorvelComn::getStackTraceAsString(e) << std::endl;
        return 1;
    }
    return 0;
}
