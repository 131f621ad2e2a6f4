#pragma once

#include <cstdint>
#include <memory>

#include "commons/qvClock.h"

namespace norvane::utils {

// Millisecond stopwatch on the wall clock; 0 means not started. Not thread-safe.
class TimeStamp {
public:
    using Clock = std::shared_ptr<const qorvel::commons::qvClock>;

    // clock: the wall clock read by now() and elapsed(); empty: the system clock.
    explicit TimeStamp(Clock clock = {});

    void now() { value = clock_->currentTimeMillis(); }
    void reset() { value = 0; }
    // -1 when not started.
    int64_t elapsed() const { return value == 0 ? -1 : clock_->currentTimeMillis() - value; }

    int64_t value = 0;

private:
    Clock clock_;
};

}  // namespace norvane::utils
