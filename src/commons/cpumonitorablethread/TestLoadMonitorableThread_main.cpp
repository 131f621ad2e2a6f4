#include "commons/cpumonitorablethread/LoadMonitorableThread.h"

#include <cstdio>
#include <cstdlib>

int main() {
    const int status = qorvel::cpumonitorablethread::TestLoadMonitorableThread::main(
        qorvel::commons::qvClock::system());
    // The measuring thread is a daemon: it ends with the process.
    std::fflush(stdout);
    std::_Exit(status);
}
