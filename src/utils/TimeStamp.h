#pragma once

#include <cstdint>

namespace norvane::utils {

// Millisecond stopwatch on the wall clock; 0 means not started.
class TimeStamp {
public:
    using Clock = int64_t (*)();
    static int64_t systemMillis();

    explicit TimeStamp(Clock clock = &systemMillis) : clock_(clock) {}

    void now() { value = clock_(); }
    void reset() { value = 0; }
    // -1 when not started.
    int64_t elapsed() const { return value == 0 ? -1 : clock_() - value; }

    int64_t value = 0;

private:
    Clock clock_;
};

}  // namespace norvane::utils
