/*
 * Runs a single deadline on a dedicated thread that sleeps until the deadline, a shutdown or an
 * earlier re-arming. Callers only change gHaveToWakeAtMS or gHaveToShutdown under the lock; the
 * thread reads them in run() and calls the callback with the lock released. Dropping the outside
 * references does not stop the thread, since it holds one itself, so shutdownAsync has to be
 * called to end it.
 */
#include "client/IncrementingDelayTimer.h"

#include <pthread.h>

#include <limits>
#include <stdexcept>

#include "commons/qvClock.h"
#include "log2/Log.h"

namespace norvane::client {

namespace {

const log2::LogBind& timerLog() {
    return log2::boundLog<"IncrementingDelayTimer">();
}

// Waits are cut into days: a later deadline could overflow the clock's time point.
constexpr int64_t kMaxWaitSliceMs = int64_t{24} * 3600 * 1000;

}  // namespace

IncrementingDelayTimer::IncrementingDelayTimer(int32_t timerId,
                                               std::weak_ptr<IncrementingDelayTimerCallback> cb,
                                               std::shared_ptr<qorvel::commons::qvClock> clock)
    : gTimerID(timerId),
      gClock(clock ? std::move(clock) : qorvel::commons::qvClock::system()),
      gCallback(std::move(cb)) {}

std::shared_ptr<IncrementingDelayTimer> IncrementingDelayTimer::create(
    int32_t timerId, std::weak_ptr<IncrementingDelayTimerCallback> callback,
    std::shared_ptr<qorvel::commons::qvClock> clock) {
    // The timer is created disarmed, and this reference lasts until the thread handle is stored,
    // so the destructor cannot run before that assignment.
    std::shared_ptr<IncrementingDelayTimer> t(
        new IncrementingDelayTimer(timerId, std::move(callback), std::move(clock)));
    // The thread holds the timer until it ends.
    t->thread = std::thread([self = t] {
        // Linux allows 15 characters plus the terminator for a thread name, so the name is cut
        // short.
        pthread_setname_np(pthread_self(), "IncrementingDel");
        self->run();
    });
    return t;
}

IncrementingDelayTimer::~IncrementingDelayTimer() {
    // Runs once the thread has let go of the timer, possibly on that thread itself.
    if (thread.joinable()) {
        // A thread cannot join itself, and destroying a joinable std::thread terminates the
        // process, so on its own thread the handle is detached.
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
    const int64_t now = gClock->steadyMillis();
    const int64_t at = delayMs > std::numeric_limits<int64_t>::max() - now
                           ? std::numeric_limits<int64_t>::max()
                           : now + delayMs;
    // A later deadline needs no wake-up. If the timer is set for 10000 and re-armed for 13000, the
    // thread wakes at 10000, finds the new value and sleeps on until 13000.
    bool wakeUp = !gHaveToWakeAtMS || at < *gHaveToWakeAtMS;
    gHaveToWakeAtMS = at;
    if (wakeUp)
        wake.notify_all();
}

// A firing that the thread has already taken as due still reaches the callback after this returns.
void IncrementingDelayTimer::disable() {
    qorvel::commons::qvLockGuard lk(lock);
    gHaveToWakeAtMS.reset();
}

void IncrementingDelayTimer::shutdownAsync() {
    qorvel::commons::qvLockGuard lk(lock);
    // Set under the lock so that the thread cannot miss the notification between testing its
    // condition and going to sleep.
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
                    if (!gHaveToWakeAtMS) {
                        gClock->wait(wake, lk.native(), [this]() QV_REQUIRES(lock) {
                            return gHaveToShutdown.load() || gHaveToWakeAtMS.has_value();
                        });
                        continue;
                    }
                    const int64_t at = *gHaveToWakeAtMS;
                    const int64_t now = gClock->steadyMillis();
                    if (now >= at) {
                        // Disarmed before the callback runs, because the callback may call
                        // fireAfterMS and clearing afterwards would wipe out that new deadline.
                        gHaveToWakeAtMS.reset();
                        due = true;
                    } else {
                        // Until the deadline, in slices the clock can represent, or until the
                        // timer is re-armed or shut down; the loop re-checks.
                        const int64_t until =
                            at - now > kMaxWaitSliceMs ? now + kMaxWaitSliceMs : at;
                        // A deadline 172800000 ms away is waited for in two slices of 86400000 ms.
                        // The predicate compares with the copied deadline, so a change to it ends
                        // the wait and the loop reads the new value.
                        gClock->waitUntil(wake, lk.native(), until, [this, at]() QV_REQUIRES(lock) {
                            return gHaveToShutdown.load() || gHaveToWakeAtMS != at;
                        });
                    }
                }
            }
            if (!due)
                continue;
            try {
                // The callback is held by a strong reference for the length of the call; if its
                // owner has already gone, this firing is dropped.
                if (auto cb = gCallback.lock())
                    cb->onDelayTimer(gTimerID);
            } catch (const std::exception& e) {
                timerLog().e("Error in fire; ignoring", e);
            } catch (...) {
                timerLog().e("Error in fire; ignoring");
            }
        } catch (const std::exception& e) {
            // An exception from the waiting part ends up here and the loop carries on, with a
            // deadline not yet taken still armed.
            timerLog().e("Error in loop; restarting", e);
        } catch (...) {
            timerLog().e("Error in loop; restarting");
        }
    }
    // Set after the loop has ended, so once isDown() returns true no further callback will come.
    gIsDown = true;
}

}  // namespace norvane::client
