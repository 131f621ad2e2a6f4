/*
 * Keeps a process-wide list of hooks and runs them when the process ends, by normal exit or by
 * signal. The first registration installs an exit handler, a signal thread and the signal
 * handlers; both ways of ending lead to runShutdownHooks. One recursive lock guards the list and
 * is held for the whole exit run, while the exiting flag turns away late registrations and
 * removals.
 */
#include "commons/GeneralShutdownHook.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelThrowable.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <pthread.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace qorvel::commons {

namespace {

struct Registry {
    qvRecursiveMutex lock;
    std::vector<GeneralShutdownHook*> hooks QV_GUARDED_BY(lock);
    // Read before the lock too: the exit run holds the lock while its hooks wait for other
    // threads, and those are refused at once instead of waiting for the run.
    std::atomic<bool> exiting{false};
    bool installed QV_GUARDED_BY(lock) = false;
};

Registry& registry() {
    return qorvel::commons::qvSingleton<Registry>();
}

pthread_t gSignalThread;

// Runs in whichever thread received the signal and does no more than pass it on, since very little
// may be called inside a signal handler.
extern "C" void forwardSignal(int sig) {
    pthread_kill(gSignalThread, sig);
}

extern "C" void runAtExit() {
    GeneralShutdownHook::runShutdownHooks();
}

void signalLoop(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    GeneralShutdownHook::runShutdownHooks();
    // _Exit skips the atexit handlers and static destructors. SIGINT (2) gives status 130, SIGTERM
    // (15) gives 143.
    std::_Exit(128 + sig);
}

void install(Registry& r) QV_REQUIRES(r.lock) {
    if (r.installed)
        return;
    r.installed = true;
    std::atexit(runAtExit);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The new thread inherits this mask, and sigwait needs the signals blocked in its thread. The
    // caller's own mask is restored once the thread exists.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::thread t(signalLoop, set);
    gSignalThread = t.native_handle();
    pthread_setname_np(gSignalThread, "ShutdownSignals");
    t.detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct sigaction sa {};
    sa.sa_handler = forwardSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // The handlers go in last, because forwardSignal reads gSignalThread, which must be set by
    // then.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void refuseDuringExit(const Registry& r) {
    if (r.exiting.load())
        throw qvShutdownInProgressError("Shutdown in progress");
}

void addHook(GeneralShutdownHook* hook) {
    Registry& r = registry();
    refuseDuringExit(r);
    qvRecursiveLock g(r.lock);
    // Checked again because the exit run may have begun while this thread waited for the lock.
    refuseDuringExit(r);
    if (std::find(r.hooks.begin(), r.hooks.end(), hook) != r.hooks.end())
        throw std::invalid_argument("Hook previously registered");
    install(r);
    r.hooks.push_back(hook);
}

void removeHook(GeneralShutdownHook* hook) {
    Registry& r = registry();
    refuseDuringExit(r);
    qvRecursiveLock g(r.lock);
    refuseDuringExit(r);
    r.hooks.erase(std::remove(r.hooks.begin(), r.hooks.end(), hook), r.hooks.end());
}

}  // namespace

// Does not refuse during the exit run, because the pointer must leave the list before the object
// is gone. The recursive lock lets a hook destroy others from within the run; another thread waits
// until the run is over.
GeneralShutdownHook::~GeneralShutdownHook() {
    Registry& r = registry();
    qvRecursiveLock g(r.lock);
    r.hooks.erase(std::remove(r.hooks.begin(), r.hooks.end(), this), r.hooks.end());
}

void GeneralShutdownHook::initialize() {
    try {
        addHook(this);
    } catch (const qvShutdownInProgressError& e) {
        qorvelComn::ierr("Adding shutdown hook failed, the process may be shutting down." +
                             exceptionMessageOrNull(e),
                         e);
        return;
    } catch (const std::invalid_argument& e) {
        qorvelComn::ierr("Adding shutdown hook failed." + exceptionMessageOrNull(e), e);
        throw;
    }
    // Needed after an earlier disableAndDeregisterCallback, which left the flag false.
    gCallbackEventEnabled.store(true);
}

void GeneralShutdownHook::disableAndDeregisterCallback() {
    // Disarming comes first: if the removal is refused because the exit has begun, a run still to
    // come finds the hook disarmed and does nothing.
    gCallbackEventEnabled.store(false);
    try {
        removeHook(this);
    } catch (const qvShutdownInProgressError& e) {
        qorvelComn::ierr("Exception " + exceptionMessageOrNull(e) +
                             " while deregistering shutdown hook" +
                             ", means vm is shutting down. Can be ignored.",
                         e);
    } catch (const std::exception& e) {
        qorvelComn::ierr("Exception " + exceptionMessageOrNull(e) +
                             " while deregistering shutdown hook" + ". Ignoring.",
                         e);
    }
}

void GeneralShutdownHook::run() {
    if (gCallbackEventEnabled.load())
        onProcessShutdown();
}

void GeneralShutdownHook::runShutdownHooks() {
    Registry& r = registry();
    qvRecursiveLock g(r.lock);
    // A nested call from a hook returns here at once; a call from another thread first waits for
    // the lock, until the run is over.
    if (r.exiting.load())
        return;
    r.exiting.store(true);
    // A hook may destroy other hooks while it runs: pick each next one from the live list.
    std::vector<GeneralShutdownHook*> ran;
    for (;;) {
        // With hooks A, B and C, if A destroys B, the next search finds C. Restarting from the
        // list avoids iterators that an erase would invalidate.
        auto next = std::find_if(r.hooks.begin(), r.hooks.end(), [&ran](GeneralShutdownHook* h) {
            return std::find(ran.begin(), ran.end(), h) == ran.end();
        });
        if (next == r.hooks.end())
            break;
        GeneralShutdownHook* h = *next;
        ran.push_back(h);
        try {
            h->run();
        } catch (...) {
            qorvelComn::showInternalError("Shutdown hook failed", std::current_exception());
        }
    }
}

}  // namespace qorvel::commons
