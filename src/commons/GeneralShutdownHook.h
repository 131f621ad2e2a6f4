// Base of work to run when the process ends in an orderly way: at normal exit (std::exit or
// a return from main) and on SIGINT or SIGTERM. initialize registers the hook with the
// library's registry, disableAndDeregisterCallback disarms and removes it. Every registered
// hook runs once, in the order registered, on the thread that ends the process (for a signal,
// the registry's signal thread, after which the process ends with status 128 + the signal).
//
// The first registration installs the registry: an exit handler and a thread that waits for
// SIGINT and SIGTERM (the signals are caught in every thread and handed to it). Registering a
// hook again fails with std::invalid_argument "Hook previously registered"; registering or
// removing one once the exit run has begun fails with qvShutdownInProgressError
// "Shutdown in progress". A hook object removes itself when destroyed.
#pragma once

#include <atomic>
#include <stdexcept>

namespace qorvel::commons {

class qvShutdownInProgressError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class GeneralShutdownHook {
public:
    GeneralShutdownHook() = default;
    virtual ~GeneralShutdownHook();
    GeneralShutdownHook(const GeneralShutdownHook&) = delete;
    GeneralShutdownHook& operator=(const GeneralShutdownHook&) = delete;

    // Disarms, then removes the registration; failures are reported, never thrown.
    virtual void disableAndDeregisterCallback();
    // Registers, then arms. A second registration is reported and rethrown; one refused
    // because the exit has begun is reported only.
    virtual void initialize();
    // The work at exit.
    virtual void onProcessShutdown() = 0;
    // Calls onProcessShutdown while armed.
    virtual void run();

    bool isCallbackEventEnabled() const { return gCallbackEventEnabled.load(); }

    // Starts the exit run: every registered hook once, in order, on this thread. Later calls
    // return at once. The exit handler and the signal thread call it.
    static void runShutdownHooks();

private:
    std::atomic<bool> gCallbackEventEnabled{true};
};

}  // namespace qorvel::commons
