// What a console program implements to receive the standard-input console's events. Both
// operations run on the console's threads (see ShellConsoleHandler) with the console's lock
// held.
#pragma once

#include <string>

namespace qorvel::shellconsole {

class ShellConsoleHandlerCallback {
public:
    virtual ~ShellConsoleHandlerCallback() = default;
    // The console has acknowledged a shutdown (a shutdown word, or the process ending).
    virtual void onShellConsoleAppShutdown() = 0;
    // One input line that is no shutdown word, as read (without CR bytes).
    virtual void onShellConsoleCommand(const std::string& line) = 0;
};

}  // namespace qorvel::shellconsole
