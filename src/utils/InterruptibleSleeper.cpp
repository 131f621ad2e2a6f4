#include "utils/InterruptibleSleeper.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace norvane::utils {

void InterruptibleSleeper::interrupt() {
    std::lock_guard<std::mutex> g(lock);
    if (state == SLEEPING) {
        state = INTERRUPT;
        wakeUp.notify_one();
    }
}

void InterruptibleSleeper::sleep(int64_t millis, std::stop_token stop) {
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    // Clamp so that the end time cannot overflow the clock.
    const int64_t maxMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now)
            .count() /
        2;
    const auto end = now + std::chrono::milliseconds(millis > 0 ? std::min(millis, maxMillis) : 0);

    std::unique_lock<std::mutex> g(lock);
    if (state != WAKE)
        throw std::logic_error("Trying to sleep while not awake");
    state = SLEEPING;
    // Spurious wake-ups re-check the state and wait again for what remains.
    (void)wakeUp.wait_until(g, stop, end, [this] { return state == INTERRUPT; });
    state = WAKE;
    if (stop.stop_requested())
        throw InterruptedException();
}

int32_t InterruptibleSleeper::getState() const {
    std::lock_guard<std::mutex> g(lock);
    return state;
}

}  // namespace norvane::utils
