/*
 * Keeps the objects to be terminated at shutdown and drives their termination. The weak list
 * decides who is asked; the strong list only keeps objects alive until they are done. start,
 * registered as a shutdown hook on first use, copies the weak list, calls tryToTerminte on each
 * entry and repeats until the list is empty. Entries leave it when their object terminates,
 * throws, has expired or is removed by a caller.
 */
#include "utils/Terminator.h"
#include "commons/qvThreadSafety.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "commons/qvLifetime.h"
#include "log2/Log.h"
#include "utils/ShutdownRegistry.h"

namespace norvane::utils {

namespace {

using WeakRef = std::weak_ptr<Terminable>;

// Compares ownership instead of pointers, so it also matches references whose object is already
// gone; lock() would give null for those.
bool sameObject(const WeakRef& a, const WeakRef& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Never destroyed: the run happens during process shutdown.
struct Registry {
    // No function here holds two of these locks at once; keep it so, or fix an order for taking
    // them.
    qorvel::commons::qvMutex weakLock;
    std::vector<WeakRef> weakObjects QV_GUARDED_BY(weakLock);
    qorvel::commons::qvMutex strongLock;
    std::vector<std::shared_ptr<Terminable>> objects QV_GUARDED_BY(strongLock);
    qorvel::commons::qvMutex pauseLock;
    std::function<void(int32_t)> pause QV_GUARDED_BY(pauseLock);
    std::once_flag hookOnce;
};

Registry& reg() {
    return qorvel::commons::qvSingleton<Registry>();
}

// Callers hold their own shared_ptr meanwhile, so the erase does not run the object's destructor
// under strongLock.
void removeStrong(const Terminable* object) {
    if (!object)
        return;
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.strongLock);
    auto it = std::find_if(r.objects.begin(), r.objects.end(),
                           [object](const auto& p) { return p.get() == object; });
    if (it != r.objects.end())
        r.objects.erase(it);
}

void removeReference(const WeakRef& reference) {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.weakLock);
    auto it = std::find_if(r.weakObjects.begin(), r.weakObjects.end(),
                           [&](const WeakRef& w) { return sameObject(w, reference); });
    if (it != r.weakObjects.end())
        r.weakObjects.erase(it);
}

bool weakEmpty() {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.weakLock);
    return r.weakObjects.empty();
}

bool strongEmpty() {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.strongLock);
    return r.objects.empty();
}

void pauseFor(int32_t millis) {
    Registry& r = reg();
    // Copied out so that neither the callback nor the wait runs under pauseLock; the callback may
    // itself call setPause.
    std::function<void(int32_t)> pause;
    {
        qorvel::commons::qvLockGuard g(r.pauseLock);
        pause = r.pause;
    }
    if (pause)
        pause(millis);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

void reportFailure(const char* kind, const Terminable& object, const std::string& type,
                   const std::string& message, const std::exception* failure) {
    const log2::LogTag tag("Terminator");
    log2::Log::e(tag, std::string("@@@ Caught ") + kind + " during termination callback");
    log2::Log::e(tag, "  Object: " + object.toString());
    log2::Log::e(tag, "  Exception: " + type + ": " + message);
    log2::Log::e(tag, "  Stack trace");
    // failure is null for a thrown value that is no std::exception; there is no trace to print
    // then.
    if (failure) {
        const std::string trace = log2::Log::getStackTraceString(failure);
        std::fwrite(trace.data(), 1, trace.size(), stderr);
        std::fflush(stderr);
    }
    log2::Log::e(tag, "@@@ @@@");
}

}  // namespace

void Terminator::ensureRegistered() {
    // Hooks run in registration order, so the first use of this class fixes where start runs among
    // them. Registering once keeps runAll from calling start repeatedly.
    std::call_once(reg().hookOnce, [] { ShutdownRegistry::add(&Terminator::start); });
}

void Terminator::add(const std::shared_ptr<Terminable>& object) {
    ensureRegistered();
    if (!object)
        return;
    {
        Registry& r = reg();
        qorvel::commons::qvLockGuard g(r.strongLock);
        r.objects.push_back(object);
    }
    addWeak(object);
}

void Terminator::addWeak(const std::shared_ptr<Terminable>& object) {
    ensureRegistered();
    if (!object)
        return;
    Registry& r = reg();
    const WeakRef ref(object);
    qorvel::commons::qvLockGuard g(r.weakLock);
    // One weak entry per object, so a pass asks it once even if it was added both ways.
    for (const WeakRef& w : r.weakObjects)
        if (sameObject(w, ref))
            return;
    r.weakObjects.push_back(ref);
}

void Terminator::remove(const std::shared_ptr<Terminable>& object) {
    ensureRegistered();
    removeStrong(object.get());
    removeWeak(object);
}

void Terminator::removeWeak(const std::shared_ptr<Terminable>& object) {
    ensureRegistered();
    if (object)
        removeReference(WeakRef(object));
}

void Terminator::remove(const std::weak_ptr<Terminable>& reference) {
    ensureRegistered();
    if (std::shared_ptr<Terminable> object = reference.lock())
        removeStrong(object.get());
    removeReference(reference);
}

void Terminator::tryToTerminte(const std::weak_ptr<Terminable>& reference) {
    // The local shared_ptr keeps the object alive through the callback and any report, even if the
    // callback removes it from the lists.
    std::shared_ptr<Terminable> object = reference.lock();
    if (object) {
        try {
            if (!object->terminate())
                return;  // asked again in the next pass
        } catch (const std::exception& ex) {
            // After a throw the object is dropped just like a terminated one, so it cannot hold up
            // shutdown by failing in every pass.
            reportFailure("Exception", *object, log2::Log::typeName(typeid(ex)), ex.what(), &ex);
        } catch (...) {
            reportFailure("Error", *object, "unknown exception type", "", nullptr);
        }
        removeStrong(object.get());
    }
    removeReference(reference);
}

void Terminator::start() {
    ensureRegistered();
    if (gcBefore.load())
        requestCollection();
    // Ends only when the weak list is empty, so an object whose terminate returns false must later
    // return true, expire or be removed.
    while (!weakEmpty()) {
        std::vector<WeakRef> pass;
        {
            Registry& r = reg();
            qorvel::commons::qvLockGuard g(r.weakLock);
            // Working on a copy leaves weakLock free, so callbacks may add or remove objects.
            // Additions are asked in the next pass; an object removed during this one may still be
            // asked if it is alive.
            pass = r.weakObjects;
        }
        for (const WeakRef& ref : pass)
            tryToTerminte(ref);
        // The pause gives strongly held objects time before they are asked again; it is skipped
        // once none are left.
        if (!strongEmpty()) {
            if (gcDuring.load())
                requestCollection();
            const int32_t delay = retryDelay.load();
            if (delay > 0)
                pauseFor(delay);
        }
    }
    if (gcAfter.load())
        requestCollection();
}

void Terminator::setPause(std::function<void(int32_t)> pause) {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.pauseLock);
    r.pause = std::move(pause);
}

size_t Terminator::weakCount() {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.weakLock);
    return r.weakObjects.size();
}

size_t Terminator::strongCount() {
    Registry& r = reg();
    qorvel::commons::qvLockGuard g(r.strongLock);
    return r.objects.size();
}

}  // namespace norvane::utils
