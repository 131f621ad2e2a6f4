/*
 * Starts three monitored threads at staggered times and prints the monitor's dump after each start
 * and once at the end, so that the dumps show a growing set of threads.
 */
#include "commons/monitorablethread/TestMonitorableThread.h"

#include "commons/MonitoringSupport.h"
#include "commons/monitorablethread/qvMonitorableThreads.h"

namespace qorvel::monitorablethread {

using commons::pauseOnClock;
using commons::printLineOut;

std::shared_ptr<TestMonitorableThread> TestMonitorableThread::create(
    const std::string& name, std::shared_ptr<commons::qvClock> clock) {
    // Started only after create has returned the finished object, so monitorableRun cannot run on
    // one still being built.
    auto t = qvMonitorableThread::create<TestMonitorableThread>(name, std::move(clock));
    t->start();
    return t;
}

TestMonitorableThread::TestMonitorableThread(const std::string& name,
                                             std::shared_ptr<commons::qvClock> clock)
    : qvMonitorableThread(10000, name, std::move(clock)) {}

// Reports itself alive after each pause of 1,000 ms, 120 times, so it runs for about 120 seconds
// of the given clock.
void TestMonitorableThread::monitorableRun() {
    printLineOut("Thread " + getName() + " starting");
    for (int i = 0; i < 120; ++i) {
        pauseOnClock(*clock(), 1000);
        reportThreadIsAlive();
        printLineOut("Thread " + getName() + " * ");
    }
    printLineOut("Thread " + getName() + " shutting down");
}

void TestMonitorableThreads::dumpmonitor() {
    printLineOut(qvMonitorableThreads::getObj().debugDump());
}

int TestMonitorableThreads::main(const std::shared_ptr<commons::qvClock>& clock) {
    printLineOut("App starting...");
    // Static, so the references outlast this call: it returns after about 85 seconds, when even
    // th1 still has some 35 to go.
    static std::shared_ptr<TestMonitorableThread> th1, th2, th3;
    th1 = TestMonitorableThread::create("th1", clock);
    dumpmonitor();
    pauseOnClock(*clock, 40000);
    th2 = TestMonitorableThread::create("th2", clock);
    dumpmonitor();
    pauseOnClock(*clock, 40000);
    th3 = TestMonitorableThread::create("th3", clock);
    dumpmonitor();
    pauseOnClock(*clock, 5000);
    dumpmonitor();
    return 0;
}

}  // namespace qorvel::monitorablethread
