#include "commons/monitorablethread/qvMonitorableThread.h"
#include "commons/monitorablethread/qvMonitorableThreads.h"
#include "commons/monitorablethread/qvMonitorableThreadsAlerter_File.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qorvel::monitorablethread;

// Many short-lived threads that register, beat and deregister themselves while the writer
// reads the registry every millisecond: no use after free, no race.
TEST(MonitorableThreadsChurn, ShortLivedThreadsWhileWriterRuns) {
    norvane::testsupport::TempDir dir;
    qvMonitorableThreadsAlerter_File writer((dir.path() / "status.csv").string(), 1);
    std::atomic<int> done{0};
    constexpr int kThreads = 400;
    for (int i = 0; i < kThreads; ++i) {
        auto t = qvMonitorableThread::create<qvMonitorableThreadRunnableExecutor>(
            1000, [&done] { done.fetch_add(1); }, "churn" + std::to_string(i));
        t->start();
        // The caller's reference goes at once: only the registry and the thread hold it.
    }
    while (done.load() < kThreads)
        std::this_thread::yield();
    for (int spins = 0;
         spins < 5000 &&
         !qvMonitorableThreads::getObj().getStatusOfAllStringsForNotification().empty();
         ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qvMonitorableThreads::getObj().getStatusOfAllStringsForNotification(), "");
    while (writer.passes() < 3)
        std::this_thread::yield();
}
