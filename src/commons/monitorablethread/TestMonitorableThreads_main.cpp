#include "commons/monitorablethread/TestMonitorableThread.h"

#include <cstdio>
#include <cstdlib>

int main() {
    const int status =
        qorvel::monitorablethread::TestMonitorableThreads::main(qorvel::commons::qvClock::system());
    // The monitorable threads are daemons: they end with the process.
    std::fflush(stdout);
    std::_Exit(status);
}
