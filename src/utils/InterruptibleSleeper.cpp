#include "utils/InterruptibleSleeper.h"

#include <stdexcept>

namespace norvane::utils {

InterruptibleSleeper::InterruptibleSleeper(std::shared_ptr<qorvel::commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {}

void InterruptibleSleeper::interrupt() {
    std::lock_guard<std::mutex> g(lock);
    if (state == SLEEPING) {
        state = INTERRUPT;
        wakeUp.notify_one();
    }
}

void InterruptibleSleeper::sleep(int64_t millis, std::stop_token stop) {
    std::unique_lock<std::mutex> g(lock);
    if (state != WAKE)
        throw std::logic_error("Trying to sleep while not awake");
    state = SLEEPING;
    // Spurious wake-ups re-check the state and wait again for what remains.
    (void)gClock->waitFor(wakeUp, g, stop, millis, [this] { return state == INTERRUPT; });
    state = WAKE;
    if (stop.stop_requested())
        throw InterruptedException();
}

int32_t InterruptibleSleeper::getState() const {
    std::lock_guard<std::mutex> g(lock);
    return state;
}

}  // namespace norvane::utils
