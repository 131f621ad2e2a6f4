#include "utils/InterruptibleSleeper.h"

#include <stdexcept>

namespace norvane::utils {

InterruptibleSleeper::InterruptibleSleeper(std::shared_ptr<qorvel::commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {}

void InterruptibleSleeper::interrupt() {
    qorvel::commons::qvLockGuard g(lock);
    if (state == SLEEPING) {
        state = INTERRUPT;
        wakeUp.notify_one();
    }
}

void InterruptibleSleeper::sleep(int64_t millis, std::stop_token stop) {
    qorvel::commons::qvUniqueLock g(lock);
    if (state != WAKE)
        throw std::logic_error("Trying to sleep while not awake");
    state = SLEEPING;
    // Spurious wake-ups re-check the state and wait again for what remains; the predicate runs
    // inside the wait, with the lock held.
    (void)gClock->waitFor(wakeUp, g.native(), stop, millis,
                          [this]() QV_REQUIRES(lock) { return state == INTERRUPT; });
    state = WAKE;
    if (stop.stop_requested())
        throw InterruptedException();
}

int32_t InterruptibleSleeper::getState() const {
    qorvel::commons::qvLockGuard g(lock);
    return state;
}

}  // namespace norvane::utils
