// Bench helper: Europe/Berlin as the C library's zone (TZ) and as ICU's default zone, set once.
#pragma once

#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

namespace qvbench {

inline void useBerlin() {
    static const bool done = [] {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
        return true;
    }();
    (void)done;
}

}  // namespace qvbench
