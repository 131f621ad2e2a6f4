#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "utils/Terminable.h"

namespace norvane::utils {

// Offers registered objects a last chance to terminate when the process shuts down. Its run
// is registered with ShutdownRegistry on first use and happens in the shutdown sequence itself.
// Every registered object has a weak reference; a strongly registered one is also kept alive.
class Terminator {
public:
    Terminator() = delete;

    static void add(const std::shared_ptr<Terminable>& object);
    static void addWeak(const std::shared_ptr<Terminable>& object);
    static void remove(const std::shared_ptr<Terminable>& object);
    static void removeWeak(const std::shared_ptr<Terminable>& object);
    static void remove(const std::weak_ptr<Terminable>& reference);
    template <typename T>
    static void remove(const std::shared_ptr<T>& object) {
        remove(std::static_pointer_cast<Terminable>(object));
    }

    // The termination run: passes over the registered objects until none is left.
    static void start();

    // Milliseconds between passes while strongly registered objects remain.
    static inline std::atomic<int32_t> retryDelay{250};
    // Collection requests: nothing to do here, an object nobody else holds is gone already.
    static inline std::atomic<bool> gcBefore{true};
    static inline std::atomic<bool> gcDuring{true};
    static inline std::atomic<bool> gcAfter{true};

    // For tests: replaces the pause between passes (empty restores the real sleep).
    static void setPause(std::function<void(int32_t millis)> pause);
    // For tests: how many weak and strong registrations there are.
    static size_t weakCount();
    static size_t strongCount();

protected:
    static void tryToTerminte(const std::weak_ptr<Terminable>& reference);

private:
    static void ensureRegistered();
    static void requestCollection() {}
};

}  // namespace norvane::utils
