// One clock pass over 10,000 daily schedule times (the broken-down time, then each time's due
// rule) against the same rule written as a plain loop over localtime_r/mktime. Zone
// Europe/Berlin, on an ordinary day and on the day the clocks go forward.
#include "commons/scheduler/qvSchedulerBrokenTime.h"
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include "../BerlinZone.h"

#include <benchmark/benchmark.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace qorvel::scheduler;

// The settings repeat after 120 entries (the common multiple of 24 hours and 60 minutes, which the
// last-run step of 5 divides too), so 10,000 times cover 120 different cases.
constexpr int kTimes = 10'000;
constexpr int64_t kOrdinaryNoon = 1717237800000;   // 2024-06-01 12:30 CEST
constexpr int64_t kChangeDayNoon = 1711884600000;  // 2024-03-31 13:30 CEST

using qvbench::useBerlin;

struct Setting {
    int hours, mins;
    int64_t lastRunMs;
};

// Spreads the entries over the day and puts each last run 24 to 28 hours before nowMs. Entry 1 is
// 07:13 with a last run 25 hours back; entry 5 is 11:05 with one exactly 24 hours back.
std::vector<Setting> settings(int64_t nowMs) {
    std::vector<Setting> out;
    for (int i = 0; i < kTimes; ++i)
        out.push_back({(i * 7) % 24, (i * 13) % 60, nowMs - 86'400'000 - (i % 5) * 3'600'000});
    return out;
}

void BM_SchedulerPass(benchmark::State& state) {
    useBerlin();
    const int64_t now = state.range(0) ? kChangeDayNoon : kOrdinaryNoon;
    // Built before the timed loop, so allocation and setup stay out of the measurement.
    std::vector<std::unique_ptr<qvSchedulerDTime_EveryDay>> times;
    for (const auto& s : settings(now)) {
        auto t = std::make_unique<qvSchedulerDTime_EveryDay>("t");
        t->Sun = t->Mon = t->Tue = t->Wed = t->Thu = t->Fri = t->Sat = true;
        t->Hours = s.hours;
        t->Mins = s.mins;
        t->setLastRunTimeOnInit(Date(s.lastRunMs));
        times.push_back(std::move(t));
    }
    for (auto _ : state) {
        // Made once per pass inside the timed loop, so its cost is shared by all 10,000 due tests.
        const qvSchedulerBrokenTime bt{Date(now)};
        int due = 0;
        for (auto& t : times)
            due += t->hasToRunNow(bt) ? 1 : 0;
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_SchedulerPass)->Arg(0)->Arg(1)->ArgName("changeDay")->Unit(benchmark::kMicrosecond);

// days is indexed by tm_wday, where 0 is Sunday.
struct PlainTime {
    bool days[7];
    int hours, mins;
    int64_t lastRunMs;
};

void BM_PlainLocaltimeMktimeLoop(benchmark::State& state) {
    useBerlin();
    const int64_t now = state.range(0) ? kChangeDayNoon : kOrdinaryNoon;
    std::vector<PlainTime> times;
    for (const auto& s : settings(now))
        times.push_back({{true, true, true, true, true, true, true}, s.hours, s.mins, s.lastRunMs});
    for (auto _ : state) {
        const time_t secs = static_cast<time_t>(now / 1000);
        struct tm local;
        localtime_r(&secs, &local);
        int due = 0;
        for (const auto& t : times) {
            if (!t.days[local.tm_wday])
                continue;
            // At 12:30 local time an entry for 12:30 goes on to mktime, while one for 12:31 stops
            // here without that cost.
            if (local.tm_hour < t.hours || (local.tm_hour == t.hours && local.tm_min < t.mins))
                continue;
            // A copy for each entry, because mktime normalises the structure it is given and local
            // must stay unchanged for the next one.
            struct tm at = local;
            at.tm_hour = t.hours;
            at.tm_min = t.mins;
            at.tm_sec = 0;
            // Lets mktime work out whether summer time applies. On the change day an early entry
            // such as 01:00 has a different offset from the current time, so the flag copied from
            // local would be wrong for it.
            at.tm_isdst = -1;
            const int64_t scheduled = static_cast<int64_t>(mktime(&at)) * 1000;
            due += t.lastRunMs < scheduled ? 1 : 0;
        }
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_PlainLocaltimeMktimeLoop)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("changeDay")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
