// Calendar fields of an instant in Europe/Berlin through the library's date helpers (the
// system's zone file, its rules shared between calendars; each helper builds a calendar per
// call), each against the same work on an ICU calendar of ICU's own compiled-in zone, and
// against the C library's localtime_r; the standard date text against ICU's plain pattern
// format; and reading and building a zone file, as at its first use or after the file changed.
// Run it under LC_ALL=th_TH.UTF-8 or ar_SA.UTF-8 too: ICU's default locale follows it. The load
// average at the start heads the report.
#include "commons/qorvelComn_Dates.h"
#include "commons/qvTimeZones.h"
#include "commons/qvTzif.h"
#include "commons/scheduler/qvSchedulerComn.h"

#include "BerlinZone.h"

#include <benchmark/benchmark.h>
#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

namespace qc = qorvel::commons::qorvelComn;
namespace tz = qorvel::commons::qvTimeZones;

constexpr int64_t kNoon = 1717237800000;  // 2024-06-01 12:30 CEST

using qvbench::useBerlin;

// The library puts a zone of its own in ICU's default; ICU's peers put ICU's compiled-in zone
// back before they run, so that nothing of the library's is measured with them.
void useIcuBerlin() {
    useBerlin();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
}

void BM_DecodeDate_SystemZone(benchmark::State& state) {
    useBerlin();
    qorvel::commons::ByRefInt y, m, d;
    for (auto _ : state) {
        qc::DecodeDate(qc::Date(kNoon), &y, &m, &d);
        benchmark::DoNotOptimize(d.value);
    }
}

void BM_DecodeDate_IcuCompiledZone(benchmark::State& state) {
    useIcuBerlin();
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
            icu::TimeZone::createDefault(), icu::Locale::getDefault(), status));
        cal->setTime(static_cast<UDate>(kNoon), status);
        benchmark::DoNotOptimize(cal->get(UCAL_DATE, status));
    }
}

// ICU's peer of the helpers: a calendar of the default zone and locale per call.
std::unique_ptr<icu::Calendar> icuCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::Calendar>(icu::Calendar::createInstance(
        icu::TimeZone::createDefault(), icu::Locale::getDefault(), status));
}

int64_t icuEncode(int32_t y, int32_t m, int32_t d, int32_t h, int32_t mi, int32_t s) {
    auto cal = icuCalendar();
    cal->clear();
    cal->set(y, m - 1, d, h, mi, s);
    UErrorCode status = U_ZERO_ERROR;
    return static_cast<int64_t>(cal->getTime(status));
}

void BM_EncodeDateTime_SystemZone(benchmark::State& state) {
    useBerlin();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::EncodeDateTime(2024, 6, 1, 12, 30, 0).getTime());
}

void BM_EncodeDateTime_IcuCompiledZone(benchmark::State& state) {
    useIcuBerlin();
    for (auto _ : state)
        benchmark::DoNotOptimize(icuEncode(2024, 6, 1, 12, 30, 0));
}

void BM_AddDaysToDate_SystemZone(benchmark::State& state) {
    useBerlin();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::AddDaysToDate(qc::Date(kNoon), 3).getTime());
}

void BM_AddDaysToDate_IcuCompiledZone(benchmark::State& state) {
    useIcuBerlin();
    for (auto _ : state) {
        auto cal = icuCalendar();
        UErrorCode status = U_ZERO_ERROR;
        cal->setTime(static_cast<UDate>(kNoon), status);
        cal->set(UCAL_DATE, cal->get(UCAL_DATE, status) + 3);
        benchmark::DoNotOptimize(cal->getTime(status));
    }
}

void BM_SchedulerEncodeDateTime_SystemZone(benchmark::State& state) {
    useBerlin();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            qorvel::scheduler::qvSchedulerComn::EncodeDateTime(2024, 6, 1, 12, 30, 0).getTime());
    }
}

void BM_DecodeDate_Localtime(benchmark::State& state) {
    useBerlin();
    for (auto _ : state) {
        const std::time_t t = kNoon / 1000;
        std::tm tm{};
        localtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm.tm_mday);
    }
}

void BM_StandardDateText_SystemZone(benchmark::State& state) {
    useBerlin();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::standardDateText(kNoon));
}

void BM_StandardDateText_IcuCompiledZone(benchmark::State& state) {
    useIcuBerlin();
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat fmt(icu::UnicodeString("EEE MMM dd HH:mm:ss zzz yyyy"),
                                  icu::Locale::getUS(), status);
        icu::UnicodeString text;
        fmt.format(static_cast<UDate>(kNoon), text);
        benchmark::DoNotOptimize(text.length());
    }
}

void BM_ZoneFileReadAndBuild(benchmark::State& state) {
    for (auto _ : state) {
        qorvel::commons::qvFileIdentity identity;
        auto bytes = qorvel::commons::qvReadZoneFile("/usr/share/zoneinfo/Europe/Berlin", identity);
        auto zone = qorvel::commons::qvTzifZone::decode(*bytes);
        benchmark::DoNotOptimize(tz::createTimeZone("Europe/Berlin", std::move(*zone)));
    }
}

}  // namespace

BENCHMARK(BM_DecodeDate_SystemZone);
BENCHMARK(BM_DecodeDate_IcuCompiledZone);
BENCHMARK(BM_DecodeDate_Localtime);
BENCHMARK(BM_EncodeDateTime_SystemZone);
BENCHMARK(BM_EncodeDateTime_IcuCompiledZone);
BENCHMARK(BM_SchedulerEncodeDateTime_SystemZone);
BENCHMARK(BM_AddDaysToDate_SystemZone);
BENCHMARK(BM_AddDaysToDate_IcuCompiledZone);
BENCHMARK(BM_StandardDateText_SystemZone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandardDateText_IcuCompiledZone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZoneFileReadAndBuild)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            benchmark::AddCustomContext("loadavg", line);
        std::fclose(f);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
