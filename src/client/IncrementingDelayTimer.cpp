#include "client/IncrementingDelayTimer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "commons/qvClock.h"
#include "log2/Log.h"

namespace norvane::client {

namespace {

const log2::LogBind& timerLog() {
    return log2::boundLog<"IncrementingDelayTimer">();
}

// Waits are cut into days: a longer wait_for could overflow the clock's time point.
constexpr int64_t kMaxWaitSliceMs = int64_t{24} * 3600 * 1000;

}  // namespace

IncrementingDelayTimer::IncrementingDelayTimer(int32_t timerId,
                                               std::weak_ptr<IncrementingDelayTimerCallback> cb)
    : gTimerID(timerId), gCallback(std::move(cb)) {}

std::shared_ptr<IncrementingDelayTimer> IncrementingDelayTimer::create(
    int32_t timerId, std::weak_ptr<IncrementingDelayTimerCallback> callback) {
    std::shared_ptr<IncrementingDelayTimer> t(
        new IncrementingDelayTimer(timerId, std::move(callback)));
    // The thread holds the timer until it ends.
    t->thread = std::thread([self = t] {
        pthread_setname_np(pthread_self(), "IncrementingDel");
        self->run();
    });
    return t;
}

IncrementingDelayTimer::~IncrementingDelayTimer() {
    // Runs once the thread has let go of the timer, possibly on that thread itself.
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void IncrementingDelayTimer::fireAfterMS(int64_t delayMs) {
    if (delayMs < 0)
        throw std::invalid_argument("Delay cannot be negative.");
    qorvel::commons::qvLockGuard lk(lock);
    // A delay past the end of the clock's range waits for ever instead of wrapping round.
    const int64_t now = qorvel::commons::qvClock::system()->steadyMillis();
    const int64_t at = delayMs > std::numeric_limits<int64_t>::max() - now
                           ? std::numeric_limits<int64_t>::max()
                           : now + delayMs;
    bool wakeUp = gHaveToWakeAtMS == 0 || at < gHaveToWakeAtMS;
    gHaveToWakeAtMS = at;
    if (wakeUp)
        wake.notify_all();
}

void IncrementingDelayTimer::disable() {
    qorvel::commons::qvLockGuard lk(lock);
    gHaveToWakeAtMS = 0;
}

void IncrementingDelayTimer::shutdownAsync() {
    qorvel::commons::qvLockGuard lk(lock);
    gHaveToShutdown = true;
    wake.notify_all();
}

void IncrementingDelayTimer::hasShutdown(
    const std::function<void(std::string_view)>& addNotShutdown) const {
    if (!gIsDown.load())
        addNotShutdown("IncrementingDelayTimer has not shutdown");
}

void IncrementingDelayTimer::run() {
    while (!gHaveToShutdown.load()) {
        try {
            bool due = false;
            {
                qorvel::commons::qvUniqueLock lk(lock);
                while (!gHaveToShutdown.load() && !due) {
                    if (gHaveToWakeAtMS == 0) {
                        wake.wait(lk.native());
                        continue;
                    }
                    int64_t left =
                        gHaveToWakeAtMS - qorvel::commons::qvClock::system()->steadyMillis();
                    if (left <= 0) {
                        gHaveToWakeAtMS = 0;
                        due = true;
                    } else {
                        // In slices a condition variable can represent; the loop re-checks.
                        wake.wait_for(lk.native(),
                                      std::chrono::milliseconds(std::min(left, kMaxWaitSliceMs)));
                    }
                }
            }
            if (!due)
                continue;
            try {
                if (auto cb = gCallback.lock())
                    cb->onDelayTimer(gTimerID);
            } catch (const std::exception& e) {
                timerLog().e("Error in fire; ignoring", e);
            } catch (...) {
                timerLog().e("Error in fire; ignoring");
            }
        } catch (const std::exception& e) {
            timerLog().e("Error in loop; restarting", e);
        } catch (...) {
            timerLog().e("Error in loop; restarting");
        }
    }
    gIsDown = true;
}

}  // namespace norvane::client
