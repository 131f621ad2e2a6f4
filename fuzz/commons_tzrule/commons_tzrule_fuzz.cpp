// POSIX TZ rule texts from outside (the TZ variable, a zone file's footer): the parser refuses
// the text or yields a rule whose changes are those of its own type lookup, and the ICU zone
// made from the rule gives the rule's offset at every instant probed from 1900 to 2399.
#include "commons/qvTimeZones.h"
#include "commons/qvTzif.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorvel::commons;
    const auto rule = qvPosixTz::parse(
        std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 256)));
    if (!rule)
        return 0;
    constexpr int64_t kFar = int64_t{1} << 59;
    for (int64_t t : {-kFar, int64_t{-1}, int64_t{0}, kFar})
        (void)rule->typeAt(t);

    // The changes flip the type, and nothing else does.
    constexpr int64_t k1900 = -2'208'988'800, k2000 = 946'684'800, k2030 = 1'893'456'000;
    const auto changes = rule->changesBetween(k2000, k2030);
    bool daylight = rule->inDaylight(k2000);
    int64_t previous = k2000;
    for (const auto& [at, starts] : changes) {
        if (at <= previous || starts == daylight || rule->inDaylight(at) != starts ||
            rule->inDaylight(at - 1) != daylight)
            std::abort();
        daylight = starts;
        previous = at;
    }
    if (rule->inDaylight(k2030) != daylight)
        std::abort();
    if (rule->isFixed() && !changes.empty())
        std::abort();

    const auto zone = qvTimeZones::createTimeZone("Fuzz/Rule", qvTzifZone::fromRule(*rule));
    if (!zone)
        std::abort();
    std::vector<int64_t> instants;
    for (const auto& change : changes)
        instants.insert(instants.end(), {change.first - 1, change.first});
    for (int64_t y = 0; y < 500; y += 7)
        instants.push_back(k1900 + y * 31'556'952 + (size % 97) * 3'601);
    for (int64_t t : instants) {
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
        if (U_FAILURE(status) || raw + dst != rule->typeAt(t).utOffset * 1000)
            std::abort();
    }
    return 0;
}
