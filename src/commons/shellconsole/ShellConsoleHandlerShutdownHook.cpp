#include "commons/shellconsole/ShellConsoleHandlerShutdownHook.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/shellconsole/ShellConsoleHandler.h"

#include <stdexcept>

namespace qorvel::shellconsole {

namespace qc = commons::qorvelComn;

ShellConsoleHandlerShutdownHook::ShellConsoleHandlerShutdownHook(ShellConsoleHandler* console)
    : gConsole(console) {}

bool ShellConsoleHandlerShutdownHook::initialize() {
    // Only this object registers its entry, so the flag tells a second registration apart
    // before the registry would refuse (and report) it a second time.
    if (gRegistered) {
        const std::invalid_argument refusal("Hook previously registered");
        qc::ierr(std::string("Exception ") + refusal.what(), refusal);
        return false;
    }
    try {
        gRegistration.initialize();
    } catch (const std::exception& e) {
        qc::ierr(std::string("Exception ") + e.what(), e);
        return false;
    }
    gRegistered = true;
    gCallbackEventEnabled.store(true);
    return true;
}

void ShellConsoleHandlerShutdownHook::run() {
    if (gCallbackEventEnabled.load() && gConsole != nullptr)
        gConsole->onEventShutdownReceived();
}

}  // namespace qorvel::shellconsole
