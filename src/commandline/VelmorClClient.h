#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commandline/ConfigBlock.h"
#include "commandline/ConfigBlockStack.h"
#include "commandline/SignupCodeProvider.h"

namespace norvane::commandline {

class NVXLSignup;
class NVXLMessageSender;

// The client object: initialises the library, layers and validates the parameters and runs the
// chosen mode, for a console run or for a host program.
class VelmorClClient {
public:
    VelmorClClient() = default;
    virtual ~VelmorClClient() = default;
    VelmorClClient(const VelmorClClient&) = delete;
    VelmorClClient& operator=(const VelmorClClient&) = delete;

    // Process entry: a new client object runs the console run, which ends the process.
    [[noreturn]] static void main(const std::vector<std::string>& args);

    // The console run; ends the process with its status. Internal errors propagate.
    [[noreturn]] virtual void doRun_CommandLine(const std::vector<std::string>& args);

    // A run for a host program: block takes the place of the command line. Prints no banner and
    // never ends the process; failures propagate to the caller.
    virtual void doRun_Embedded(std::shared_ptr<ConfigBlock> block,
                                std::shared_ptr<SignupCodeProvider> provider);

    // The console run up to its exit status: 0 when a mode ran to its end, else 1.
    int runCommandLine(const std::vector<std::string>& args);

    // Runs body; an exception escaping it is reported as one line on err and gives status 1.
    static int runGuarded(const std::function<void()>& body, std::FILE* err);

    // Flushes the standard streams and ends the process (and every thread) with the status.
    [[noreturn]] static void endProcess(int status);

    const std::shared_ptr<ConfigBlockStack>& getBlockStack() const { return gBlockStack; }

private:
    static void initLibrarySettings();
    void doProcessing(const std::shared_ptr<SignupCodeProvider>& provider);
    void handleModeSignup(const std::shared_ptr<SignupCodeProvider>& provider);
    void handleModeSendMessage();

    std::shared_ptr<ConfigBlockStack> gBlockStack;
    std::shared_ptr<NVXLSignup> gSignup;
    std::shared_ptr<NVXLMessageSender> gSender;
    // A console run ends the process after its send: the sender ends its session in order first.
    bool gConsoleRun = false;
};

}  // namespace norvane::commandline
