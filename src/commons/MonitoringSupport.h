// Small helpers shared by the monitoring classes and their demonstration programs.
#pragma once

#include "commons/qvClock.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace qorvel::commons {

// Display name of a meter with a short and a full name: "full (short)", the full name alone
// without a short name, the short name alone without a full name, or "" with neither.
inline void appendMeterDisplayName(std::string& buffer, const std::optional<std::string>& name,
                                   const std::optional<std::string>& fullName) {
    if (fullName) {
        buffer += *fullName;
        if (name) {
            buffer += " (";
            buffer += *name;
            buffer += ")";
        }
    } else if (name) {
        buffer += *name;
    }
}

// A pause of its full time on the clock: nothing signals it, spurious wake-ups do not end it.
inline void pauseOnClock(qvClock& clock, int64_t ms) {
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> g(m);
    clock.waitFor(never, g, ms, [] { return false; });
}

// One line on standard output, flushed (demonstration programs).
inline void printLineOut(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace qorvel::commons
