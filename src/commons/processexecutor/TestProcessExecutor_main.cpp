// Demonstration of the process executor: runs "ifconfig" and prints its result and output.
#include "commons/processexecutor/qvProcessExecutor.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <cstdio>

using qorvel::commons::cusTrilian;
using qorvel::commons::qvBString;
namespace qorvelComn = qorvel::commons::qorvelComn;

// Passes no time-out and no stop token, so it blocks until the command ends, and trOther can only
// mean a failed start, whose reason getRunError holds. With trTrue or trFalse a process ran, so
// both output getters return non-null. The exit code is 0 either way.
int main() {
    qorvel::processexecutor::qvProcessExecutor executor;
    const cusTrilian& result = executor.executeCommand(std::string("ifconfig"));
    qorvelComn::printToOut("Result is " + result.toString());
    if (result == cusTrilian::trTrue || result == cusTrilian::trFalse) {
        qorvelComn::printToOut("OUT:\n" + qvBString::asStringSafe(executor.getReturnedOutput()));
        qorvelComn::printToOut("ERR:\n" + qvBString::asStringSafe(executor.getReturnedError()));
    } else {
        qorvelComn::printToOut("IER:\n" + executor.getRunError().value_or("null"));
    }
    std::fflush(stdout);
    return 0;
}
