#include "commons/monitorablethread/TestMonitorableThread.h"

#include "commons/monitorablethread/qvMonitorableThreads.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace qorvel::monitorablethread {

namespace {

// A full pause on the clock: nothing signals the condition.
void pause(commons::qvClock& clock, int64_t ms) {
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> g(m);
    clock.waitFor(never, g, ms, [] { return false; });
}

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

std::shared_ptr<TestMonitorableThread> TestMonitorableThread::create(
    const std::string& name, std::shared_ptr<commons::qvClock> clock) {
    auto t = qvMonitorableThread::create<TestMonitorableThread>(name, std::move(clock));
    t->start();
    return t;
}

TestMonitorableThread::TestMonitorableThread(const std::string& name,
                                             std::shared_ptr<commons::qvClock> clock)
    : qvMonitorableThread(10000, name, std::move(clock)) {}

void TestMonitorableThread::monitorableRun() {
    printLine("Thread " + getName() + " starting");
    for (int i = 0; i < 120; ++i) {
        pause(*clock(), 1000);
        reportThreadIsAlive();
        printLine("Thread " + getName() + " * ");
    }
    printLine("Thread " + getName() + " shutting down");
}

void TestMonitorableThreads::dumpmonitor() {
    printLine(qvMonitorableThreads::getObj().debugDump());
}

int TestMonitorableThreads::main(const std::shared_ptr<commons::qvClock>& clock) {
    printLine("App starting...");
    static std::shared_ptr<TestMonitorableThread> th1, th2, th3;
    th1 = TestMonitorableThread::create("th1", clock);
    dumpmonitor();
    pause(*clock, 40000);
    th2 = TestMonitorableThread::create("th2", clock);
    dumpmonitor();
    pause(*clock, 40000);
    th3 = TestMonitorableThread::create("th3", clock);
    dumpmonitor();
    pause(*clock, 5000);
    dumpmonitor();
    return 0;
}

}  // namespace qorvel::monitorablethread
