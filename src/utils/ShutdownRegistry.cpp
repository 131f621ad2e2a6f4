/*
 * Collects callbacks under a lock and runs them once, either through an explicit runAll or through
 * the atexit handler that the first accepted add installs. Whichever comes first sets ran, which
 * turns later runs and later adds into no-ops.
 */
#include "utils/ShutdownRegistry.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace norvane::utils {

namespace {
struct Registry {
    qorvel::commons::qvMutex lock;
    std::vector<std::function<void()>> hooks QV_GUARDED_BY(lock);
    bool ran QV_GUARDED_BY(lock) = false;
    bool atexitInstalled QV_GUARDED_BY(lock) = false;
};

Registry& registry() {
    return qorvel::commons::qvSingleton<Registry>();
}

void runAtExit() {
    ShutdownRegistry::runAll();
}
}  // namespace

void ShutdownRegistry::add(std::function<void()> hook) {
    Registry& r = registry();
    qorvel::commons::qvLockGuard g(r.lock);
    if (r.ran)
        return;  // too late: the shutdown sequence has started
    r.hooks.push_back(std::move(hook));
    if (!r.atexitInstalled) {
        r.atexitInstalled = true;
        std::atexit(runAtExit);
    }
}

void ShutdownRegistry::runAll() {
    Registry& r = registry();
    std::vector<std::function<void()>> hooks;
    {
        qorvel::commons::qvLockGuard g(r.lock);
        if (r.ran)
            return;
        // Set before the hooks run, so a hook that calls runAll returns at once and hasRun is
        // already true inside hooks.
        r.ran = true;
        hooks.swap(r.hooks);
    }
    // Runs without the lock, since hooks may call back into this class.
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            // A failing hook must not keep the others from running.
        }
    }
}

bool ShutdownRegistry::hasRun() {
    Registry& r = registry();
    qorvel::commons::qvLockGuard g(r.lock);
    return r.ran;
}

}  // namespace norvane::utils
