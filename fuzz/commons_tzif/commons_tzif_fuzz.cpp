// Zone files and POSIX TZ rules from outside: the decoder refuses the bytes or yields a zone
// whose lookups answer for any instant, and a decoded zone becomes an ICU zone whose offsets
// agree with the zone's own between its first and last transitions.
#include "commons/qvTimeZones.h"
#include "commons/qvTzif.h"

#include <unicode/calendar.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorvel::commons;
    constexpr int64_t kFar = int64_t{1} << 59;
    const std::vector<int64_t> probes = {
        -kFar,         -(int64_t{1} << 40), -2'208'988'800,   -1,  0,
        1'719'792'000, 4'102'444'800,       int64_t{1} << 40, kFar};
    // The same bytes as a rule text.
    if (const auto rule = qvPosixTz::parse(
            std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 512)))) {
        for (int64_t t : probes)
            (void)rule->typeAt(t);
        (void)rule->isFixed();
    }

    const auto zone = qvTzifZone::decode(std::span(data, size));
    if (!zone)
        return 0;
    const auto& times = zone->transitions();
    if (zone->types().empty() || zone->transitionTypes().size() != times.size() ||
        !std::is_sorted(times.begin(), times.end()))
        std::abort();
    for (int64_t t : probes)
        (void)zone->typeAt(t);

    const auto icuZone = qvTimeZones::createTimeZone("Fuzz/Zone", *zone);
    if (!icuZone)
        return 0;
    std::vector<int64_t> instants(times.begin(), times.end());
    instants.insert(instants.end(), probes.begin(), probes.end());
    for (int64_t t : instants) {
        // ICU's range; outside the transitions the two may part (a footer at odds with the
        // last transition), inside they must not.
        if (t < -(int64_t{1} << 44) || t > (int64_t{1} << 44))
            continue;
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        icuZone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
        if (U_SUCCESS(status) && !times.empty() && t >= times.front() && t < times.back() &&
            raw + dst != zone->typeAt(t).utOffset * 1000)
            std::abort();
    }
    // Calendar fields both ways, with the scheduler's handling of skipped and repeated times.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(icuZone->clone(), icu::Locale::getUS(), status));
    if (U_FAILURE(status) || !cal)
        return 0;
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    for (size_t i = 0; i < times.size() && i < 16; ++i) {
        cal->setTime(static_cast<UDate>(times[i]) * 1000.0, status);
        (void)cal->get(UCAL_HOUR_OF_DAY, status);
        cal->add(UCAL_MINUTE, 30, status);
        (void)cal->getTime(status);
        status = U_ZERO_ERROR;
    }
    (void)qvTimeZones::abbreviation(*icuZone, 0);
    return 0;
}
