/*
 * Resolves the clock once, at construction, so later reads use clock_ without checking it.
 */
#include "utils/TimeStamp.h"

namespace norvane::utils {

TimeStamp::TimeStamp(Clock clock)
    : clock_(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {}

}  // namespace norvane::utils
