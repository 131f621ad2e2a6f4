// Tells a standard-input console that the process is ending: registered with the library's
// shutdown-hook registry (GeneralShutdownHook), it calls the console's onEventShutdownReceived
// once during the exit run, unless disableCallback came first.
//
// Thread use: initialize on the program's thread; disableCallback from any thread; the exit run
// calls the hook on the thread that ends the process. The hook keeps a pointer to its console
// (not owned), which must outlive it; the console owns the hook.
#pragma once

#include "commons/GeneralShutdownHook.h"

#include <atomic>

namespace qorvel::shellconsole {

class ShellConsoleHandler;

class ShellConsoleHandlerShutdownHook {
public:
    explicit ShellConsoleHandlerShutdownHook(ShellConsoleHandler* console);
    ShellConsoleHandlerShutdownHook(const ShellConsoleHandlerShutdownHook&) = delete;
    ShellConsoleHandlerShutdownHook& operator=(const ShellConsoleHandlerShutdownHook&) = delete;

    void disableCallback() { gCallbackEventEnabled.store(false); }
    // Registers the hook and arms it. A second registration is reported as an internal error
    // ("Exception " and the refusal) and gives false.
    [[nodiscard]] bool initialize();
    // The exit-time work: the console's onEventShutdownReceived while armed.
    void run();

    [[nodiscard]] bool isCallbackEventEnabled() const { return gCallbackEventEnabled.load(); }

private:
    // The registry entry; it forwards the exit run to run().
    class Registration final : public commons::GeneralShutdownHook {
    public:
        explicit Registration(ShellConsoleHandlerShutdownHook& owner) : gOwner(owner) {}
        void onProcessShutdown() override { gOwner.run(); }

    private:
        ShellConsoleHandlerShutdownHook& gOwner;
    };

    ShellConsoleHandler* const gConsole;
    std::atomic<bool> gCallbackEventEnabled{true};
    bool gRegistered = false;
    Registration gRegistration{*this};
};

}  // namespace qorvel::shellconsole
