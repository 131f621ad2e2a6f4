// The process monitor program: runs until it is stopped from outside.
#include "commons/monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    using qorvel::monitorablethreadremotealerter::qvMonitorableThreadRemoteAlerter;
    try {
        auto monitor = qvMonitorableThreadRemoteAlerter::main({argv + 1, argv + argc});
        if (monitor)
            monitor->join();  // the monitor thread keeps the process running
    } catch (const std::exception& e) {
        qorvel::commons::qorvelComn::ierr(e);
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
