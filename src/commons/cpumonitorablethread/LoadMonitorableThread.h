// Base of worker threads that measure their own processor load: the share of elapsed (steady)
// time, in whole percent, that the thread has spent on a processor since its first
// measurement. The subclass supplies the body (run) and calls computeThreadLoad from it now
// and then; any thread may read getThreadLoadPercentage (an atomic, -1.0 until the first
// computation and after a failed one). The start values are never renewed: the load is the
// average since the first call.
//
// Made with std::make_shared; start() runs run() on a daemon thread that holds its own
// reference. The processor-time source can be replaced (tests); by default it is the calling
// thread's CPU clock.
#pragma once

#include "commons/qvClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qorvel::cpumonitorablethread {

// Processor time of the calling thread in nanoseconds; throws when it cannot be read.
using ThreadCpuTimeSource = std::function<int64_t()>;
[[nodiscard]] int64_t currentThreadCpuTimeNs();

class LoadMonitorableThread : public std::enable_shared_from_this<LoadMonitorableThread> {
public:
    static constexpr int64_t gSampleIntervalTimeMS = 3000;

    virtual ~LoadMonitorableThread() = default;
    LoadMonitorableThread(const LoadMonitorableThread&) = delete;
    LoadMonitorableThread& operator=(const LoadMonitorableThread&) = delete;

    // Runs run() on a daemon thread named "LoadMonitorableThread".
    void start();
    [[nodiscard]] virtual double getThreadLoadPercentage() const { return gLoad.load(); }

protected:
    explicit LoadMonitorableThread(std::shared_ptr<commons::qvClock> clock = nullptr,
                                   ThreadCpuTimeSource cpuTime = nullptr);

    // The thread body.
    virtual void run() = 0;
    // The first call starts the measurement; later calls more than 3000 ms after it compute
    // the load. Call it on the measured thread. A failure sets -1.0 and is reported.
    virtual void computeThreadLoad();
    [[nodiscard]] const std::shared_ptr<commons::qvClock>& clock() const { return gClock; }

private:
    const std::shared_ptr<commons::qvClock> gClock;
    const ThreadCpuTimeSource gCpuTime;
    // Written only by the measured thread.
    bool gMeasuring = false;
    int64_t gSampleStartTimeMS = 0;
    int64_t gEndTimeMS = 0;
    int64_t gCPUStartTimeNS = 0;
    int64_t gCPUEndTimeNS = 0;
    double gCPUTimeInMS = 0;
    std::atomic<double> gLoad{-1.0};
};

// Demonstration thread: 100 passes of a computation, a 1,000 ms pause and some busy work.
class TestLoadMonitorableThread : public LoadMonitorableThread {
public:
    explicit TestLoadMonitorableThread(std::shared_ptr<commons::qvClock> clock = nullptr)
        : LoadMonitorableThread(std::move(clock)) {}
    // Starts one thread and prints "Thread Load Percentage:" + its load at once (-1.0).
    static int main(const std::shared_ptr<commons::qvClock>& clock);

protected:
    void run() override;
};

// The same measurement as a stand-alone thread that prints its intermediate values.
class ThreadStatistics : public std::enable_shared_from_this<ThreadStatistics> {
public:
    explicit ThreadStatistics(std::shared_ptr<commons::qvClock> clock = nullptr);
    void start();
    [[nodiscard]] int64_t getThreadUtilizationTime() const { return gThreadUtilizationTime; }
    void setThreadUtilizationTime(int64_t value) { gThreadUtilizationTime = value; }

private:
    void run();

    const std::shared_ptr<commons::qvClock> gClock;
    std::atomic<int64_t> gThreadUtilizationTime{-1};
};

}  // namespace qorvel::cpumonitorablethread
