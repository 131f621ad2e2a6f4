// Demonstration of the monitorable threads: TestMonitorableThread prints a line and sends a
// heartbeat every second for 120 seconds; TestMonitorableThreads::main starts three of them
// 40 seconds apart and prints the registry's dump between. All waits go through the clock.
#pragma once

#include "commons/monitorablethread/qvMonitorableThread.h"

#include <memory>
#include <string>

namespace qorvel::monitorablethread {

class TestMonitorableThread : public qvMonitorableThread {
public:
    // Makes, registers and starts the thread (allowed silence 10,000 ms).
    static std::shared_ptr<TestMonitorableThread> create(const std::string& name,
                                                         std::shared_ptr<commons::qvClock> clock);

protected:
    TestMonitorableThread(const std::string& name, std::shared_ptr<commons::qvClock> clock);
    void monitorableRun() override;

    friend class qvMonitorableThread;
};

class TestMonitorableThreads {
public:
    static int main(const std::shared_ptr<commons::qvClock>& clock);
    // Prints the registry's dump as one line.
    static void dumpmonitor();
};

}  // namespace qorvel::monitorablethread
