/*
 * Measures a thread's load as its processor time divided by the elapsed time. computeThreadLoad
 * takes a starting sample on its first call and stores a percentage on calls made after the sample
 * interval. With the default time source it must run on the thread being measured, because that
 * source reads the caller's own CPU clock. Both start methods launch run on a detached thread that
 * shares ownership of the object. ThreadStatistics makes the same measurement with local variables
 * and prints the figures as it goes.
 */
#include "commons/cpumonitorablethread/LoadMonitorableThread.h"

#include "commons/ByRefDouble.h"
#include "commons/MonitoringSupport.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace qorvel::cpumonitorablethread {

namespace qc = commons::qorvelComn;
using commons::printLineOut;

// Counts only the time the calling thread spends on a processor, so it stands still while the
// thread sleeps. Seconds are widened to 64 bits before the multiplication. A failed read throws,
// which computeThreadLoad turns into a load of -1.
int64_t currentThreadCpuTimeNs() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        throw std::runtime_error(std::string("thread CPU time: ") + std::strerror(errno));
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

namespace {

// Processor work whose result is dropped: a text of 1,000 "x", two at a time, ten times.
void busyWork() {
    for (int round = 0; round < 10; ++round) {
        std::string text;
        while (text.size() < 1000)
            text += "xx";
        // Tells the compiler that the text may be read here, so it cannot remove the loop as
        // useless work.
        asm volatile("" : : "r"(text.data()) : "memory");
    }
}

}  // namespace

// Both arguments are optional: a null clock selects the system clock, and an empty time source
// selects the calling thread's CPU clock.
LoadMonitorableThread::LoadMonitorableThread(std::shared_ptr<commons::qvClock> clock,
                                             ThreadCpuTimeSource cpuTime)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gCpuTime(cpuTime ? std::move(cpuTime) : ThreadCpuTimeSource(&currentThreadCpuTimeNs)) {}

void LoadMonitorableThread::start() {
    // The captured pointer keeps the object alive until run returns, even if the caller lets go of
    // it. The object must already be owned by a shared_ptr, or shared_from_this throws.
    std::thread([self = shared_from_this()] {
        // Linux allows 15 characters in a thread name and rejects longer ones; this name uses all
        // of them.
        pthread_setname_np(pthread_self(), "LoadMonitorable");
        // An exception leaving the thread's function would end the whole process, so it is logged
        // here.
        try {
            self->run();
        } catch (...) {
            qc::ierr("LoadMonitorableThread ended with an exception", std::current_exception());
        }
    }).detach();
}

void LoadMonitorableThread::computeThreadLoad() {
    try {
        // Elapsed time from the steady clock: a wall-clock step must not change the load.
        if (!gMeasuring) {
            gSampleStartTimeMS = gClock->steadyMillis();
            gCPUStartTimeNS = gCpuTime();
            // Set only after both readings succeed. If one throws, the next call takes the
            // starting sample again.
            gMeasuring = true;
            return;
        }
        if (gClock->steadyMillis() - gSampleStartTimeMS <= gSampleIntervalTimeMS)
            return;
        gEndTimeMS = gClock->steadyMillis();
        gCPUEndTimeNS = gCpuTime();
        // The integer division drops any part of a millisecond.
        gCPUTimeInMS = static_cast<double>((gCPUEndTimeNS - gCPUStartTimeNS) / 1000000);
        // The start values are not moved here, so the figure is an average since the first sample,
        // not over the latest interval. With 250 ms of processor time in 2000 ms this gives 12.5,
        // stored below as 12.
        const double percent =
            gCPUTimeInMS / static_cast<double>(gEndTimeMS - gSampleStartTimeMS) * 100.0;
        gLoad.store(static_cast<double>(static_cast<int64_t>(percent)));
    } catch (...) {
        // A load of -1 marks a failed measurement. The exception goes no further, so the measured
        // thread carries on, and a later successful measurement replaces the mark.
        gLoad.store(-1.0);
        qc::ierr("Exception got in computeThreadLoad function", std::current_exception());
    }
}

void TestLoadMonitorableThread::run() {
    std::string text;
    for (int pass = 0; pass < 100; ++pass) {
        computeThreadLoad();
        text += "xxx";
        // The pause adds elapsed time but hardly any processor time, while busyWork adds processor
        // time, so the load has something to show.
        commons::pauseOnClock(*clock(), 1000);
        busyWork();
    }
}

int TestLoadMonitorableThread::main(const std::shared_ptr<commons::qvClock>& clock) {
    auto thread = std::make_shared<TestLoadMonitorableThread>(clock);
    thread->start();
    printLineOut("Thread Load Percentage:" +
                 commons::javaDoubleText(thread->getThreadLoadPercentage()));
    return 0;
}

ThreadStatistics::ThreadStatistics(std::shared_ptr<commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()) {
    // The thread CPU clock of Linux is always there and always on.
    printLineOut("CPU Time measurement for current thread is supported");
}

void ThreadStatistics::start() {
    std::thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "ThreadStatistic");
        self->run();
    }).detach();
}

void ThreadStatistics::run() {
    try {
        int64_t startMs = 0;
        int64_t cpuStartNs = 0;
        bool measuring = false;
        std::string text;
        for (int pass = 0; pass < 100; ++pass) {
            if (!measuring) {
                startMs = gClock->steadyMillis();
                cpuStartNs = currentThreadCpuTimeNs();
                measuring = true;
                // The wall-clock time is only printed; the measurement itself uses the steady
                // clock, which does not jump when the system time is set.
                printLineOut("Actual Start Time:" + std::to_string(gClock->currentTimeMillis()));
            } else if (gClock->steadyMillis() - startMs >
                       LoadMonitorableThread::gSampleIntervalTimeMS) {
                const int64_t endMs = gClock->steadyMillis();
                const int64_t cpuEndNs = currentThreadCpuTimeNs();
                printLineOut("CPU End Time:" + std::to_string(cpuEndNs));
                const int64_t cpuMs = (cpuEndNs - cpuStartNs) / 1000000;
                printLineOut("CPU Time in MS:" +
                             commons::javaDoubleText(static_cast<double>(cpuMs)));
                // The division is done in floating point because whole numbers would give 0 for
                // any load below 100 percent. The cast then cuts the fraction: 30 ms in 2000 ms is
                // 1.5 and becomes 1.
                setThreadUtilizationTime(static_cast<int64_t>(
                    static_cast<double>(cpuMs) / static_cast<double>(endMs - startMs) * 100.0));
                printLineOut("ThreadUtilizationTime:" + std::to_string(getThreadUtilizationTime()));
            }
            text += "xxx";
            commons::pauseOnClock(*gClock, 1000);
            busyWork();
        }
    } catch (...) {
        qc::ierr("ThreadStatistics ended with an exception", std::current_exception());
    }
}

}  // namespace qorvel::cpumonitorablethread
