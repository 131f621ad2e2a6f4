/*
 * Times heartbeats, status rows, CSV parsing, load and event meters and a throttler, most of them
 * next to a peer that does comparable work with plain standard code or libcsv. Inputs and most
 * measured objects are function-local statics, built once and reused when the library calls a
 * benchmark again or runs it on 8 threads. Two benchmarks differ: the speed reading runs on a
 * manual clock so its data stays fixed, and the accuracy run reports counters about when calls
 * pass instead of a cost per call. The program has its own main because the settings must be
 * initialised and the output writer replaced before a benchmark runs.
 */
#include "commons/RunningLoadAverager.h"
#include "commons/TimexCumul.h"
#include "commons/csvhandler/qvCSVHandler.h"
#include "commons/monitorablethread/qvMonitorableThread.h"
#include "commons/monitorablethread/qvMonitorableThreads.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/speedometer/Speedometer2.h"
#include "commons/speedometer/ThroughputThrottler.h"

#include <benchmark/benchmark.h>
#include <csv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qorvel;
using commons::qvClock;

namespace {

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- heartbeat ----

class Idle : public monitorablethread::qvMonitorableThread {
public:
    // The silence limit and the name go straight to the base class; the run body is empty because
    // only the bookkeeping around a thread is measured.
    Idle(int64_t silence, std::string name) : qvMonitorableThread(silence, std::move(name)) {}

protected:
    void monitorableRun() override {}
    // Lets code in the base class reach the protected members of this class.
    friend class qvMonitorableThread;
};

void BM_ReportThreadIsAlive(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and creation should not be repeated.
    static auto thread = monitorablethread::qvMonitorableThread::create<Idle>(1000, "beat");
    for (auto _ : state) {
        thread->reportThreadIsAlive();
        // Makes the compiler treat memory as observed, so stores from one iteration cannot be
        // merged with those of the next.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReportThreadIsAlive);

// The least a heartbeat could cost: one wall clock read and one relaxed store.
void BM_Peer_ClockReadRelaxedStore(benchmark::State& state) {
    static std::atomic<int64_t> last{0};
    for (auto _ : state) {
        last.store(wallMs(), std::memory_order_relaxed);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Peer_ClockReadRelaxedStore);

// ---- status rows of 10,000 threads ----

constexpr int kThreads = 10000;

// Creates the threads on the first call and hands out the same ones later. The vector is
// deliberately never deleted, so its shared pointers hold the objects until the process ends.
std::vector<std::shared_ptr<Idle>>& tenThousand() {
    static auto* threads = [] {
        auto* v = new std::vector<std::shared_ptr<Idle>>();
        for (int i = 0; i < kThreads; ++i)
            v->push_back(monitorablethread::qvMonitorableThread::create<Idle>(
                10000, "worker-thread-" + std::to_string(i)));
        return v;
    }();
    return *threads;
}

void BM_StatusRows10k(benchmark::State& state) {
    // Called for its effect only: the threads must exist before the timed loop asks the registry
    // for its rows.
    tenThousand();
    auto& registry = monitorablethread::qvMonitorableThreads::getObj();
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.getStatusOfAllStringsForNotification());
}
BENCHMARK(BM_StatusRows10k)->Unit(benchmark::kMicrosecond);

void BM_Peer_SnprintfRows10k(benchmark::State& state) {
    const auto& threads = tenThousand();
    for (auto _ : state) {
        std::string out;
        // Reserves 64 bytes a row, 640,000 in total, to keep reallocation out of the comparison.
        out.reserve(threads.size() * 64);
        char row[256];
        for (const auto& t : threads) {
            // snprintf returns the length it wanted to write, so n is valid for append only while
            // a row fits. A name such as worker-thread-9999 takes 18 characters, the numbers at
            // most 11 + 20 + 20 and the punctuation 12, which is 81 of the 256 bytes.
            const int n = std::snprintf(row, sizeof row, "\"%s\",\"%d\",\"%lld\",\"%lld\"\n",
                                        t->getName().c_str(), t->getThreadStateAsCode(),
                                        static_cast<long long>(t->getThreadLastAliveTime()),
                                        static_cast<long long>(t->getShouldReportEveryMS()));
            out.append(row, static_cast<size_t>(n));
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Peer_SnprintfRows10k)->Unit(benchmark::kMicrosecond);

// ---- CSV parse of 10 MB ----

const std::string& tenMegabytes() {
    static const std::string text = [] {
        std::string t;
        t.reserve(10 << 20);
        // Adds whole rows until 10,485,760 bytes are reached, so the text ends with a complete
        // line. A row has six fields, quoted and unquoted, and the comma inside the last one must
        // not split it.
        for (int i = 0; t.size() < (10u << 20); ++i)
            t += "\"worker-" + std::to_string(i) + "\",\"2\",\"1709647629123\",\"10000\"," +
                 "plain text " + std::to_string(i % 97) + ",\"with, comma\"\n";
        return t;
    }();
    return text;
}

void BM_ParseCSV_10MB(benchmark::State& state) {
    const std::string& text = tenMegabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(csvhandler::qvCSVHandler::ParseCSV(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCSV_10MB)->Unit(benchmark::kMillisecond);

// Parsing and then reading every cell back through the table's accessors.
void BM_ParseCSVAndReadCells_10MB(benchmark::State& state) {
    const std::string& text = tenMegabytes();
    for (auto _ : state) {
        // The table is created and destroyed inside the loop, so its release is part of the
        // measured time.
        auto table = csvhandler::qvCSVHandler::ParseCSV(text);
        size_t bytes = 0;
        for (int32_t r = 0; r < table->noOfRows(); ++r)
            for (int32_t c = 0; c < table->noOfColumns(r); ++c)
                bytes += table->getCellSafe(r, c).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCSVAndReadCells_10MB)->Unit(benchmark::kMillisecond);

struct Table {
    // Starts with one empty row because onField appends to rows.back(), which needs an existing
    // row.
    std::vector<std::vector<std::string>> rows{1};
};

// libcsv lends the field's bytes for the duration of the callback, so they are copied into a
// string here.
void onField(void* s, size_t len, void* data) {
    static_cast<Table*>(data)->rows.back().emplace_back(static_cast<const char*>(s), len);
}
// Opens the next row when one ends, so two finished lines leave three entries, the last of them
// empty.
void onRow(int, void* data) {
    static_cast<Table*>(data)->rows.emplace_back();
}

// The same table built from libcsv's fields and rows.
void BM_Peer_LibcsvTable_10MB(benchmark::State& state) {
    const std::string& text = tenMegabytes();
    for (auto _ : state) {
        csv_parser p;
        // Option 0 selects libcsv's default, non-strict parsing. The parser must be initialised
        // before csv_parse, and csv_fini has to come before csv_free because it may still deliver
        // an unfinished last field or row.
        csv_init(&p, 0);
        Table table;
        csv_parse(&p, text.data(), text.size(), onField, onRow, &table);
        csv_fini(&p, onField, onRow, &table);
        csv_free(&p);
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Peer_LibcsvTable_10MB)->Unit(benchmark::kMillisecond);

// libcsv's parse alone, fields dropped.
void BM_Peer_LibcsvNoTable_10MB(benchmark::State& state) {
    const std::string& text = tenMegabytes();
    for (auto _ : state) {
        csv_parser p;
        csv_init(&p, 0);
        size_t fields = 0;
        // Captures nothing, so it converts to the plain function pointer libcsv expects; the
        // counter travels through the data argument. The null row callback is simply not called.
        auto count = [](void*, size_t, void* d) { ++*static_cast<size_t*>(d); };
        csv_parse(&p, text.data(), text.size(), count, nullptr, &fields);
        csv_fini(&p, count, nullptr, &fields);
        csv_free(&p);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Peer_LibcsvNoTable_10MB)->Unit(benchmark::kMillisecond);

// ---- meters, speedometer and throttler against a mutex around the same arithmetic ----

void BM_LoadChanged(benchmark::State& state) {
    // One meter is shared by all threads of the run, so the 8-thread case measures contention,
    // while level stays private to each thread.
    static commons::RunningLoadAverager* meter = new commons::RunningLoadAverager();
    int32_t level = 0;
    for (auto _ : state)
        meter->loadChanged(++level & 15);
}
// Real time is used so that the threaded results reflect elapsed time instead of CPU time.
BENCHMARK(BM_LoadChanged)->Threads(1)->Threads(8)->UseRealTime();

void BM_TimexCumulStartStop(benchmark::State& state) {
    static commons::TimexCumul* meter = new commons::TimexCumul();
    for (auto _ : state) {
        meter->startClock();
        meter->stopClock();
    }
}
BENCHMARK(BM_TimexCumulStartStop)->Threads(1)->Threads(8)->UseRealTime();

// The load meter's block arithmetic under a std::mutex, with the same clock read.
void BM_Peer_MutexLoadArithmetic(benchmark::State& state) {
    static std::mutex m;
    static int64_t total = 0, blockStart = 0;
    static int32_t current = 0;
    const auto& clock = qvClock::system();
    int32_t level = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        // Read under the lock so that blockStart values are stored in the order they were taken. A
        // load of 3 held for 20 ms adds 60 to the total; a load of 0 adds nothing.
        const int64_t now = clock->steadyMillis();
        if (current > 0)
            total += (now - blockStart) * current;
        blockStart = now;
        current = ++level & 15;
    }
}
BENCHMARK(BM_Peer_MutexLoadArithmetic)->Threads(1)->Threads(8)->UseRealTime();

void BM_CallEvent(benchmark::State& state) {
    // Slots of 1,000 ms over 120,000 ms, which makes 120 slots.
    static speedometer::Speedometer2* meter = new speedometer::Speedometer2(1000, 120000);
    for (auto _ : state)
        meter->callEvent();
}
BENCHMARK(BM_CallEvent)->Threads(1)->Threads(8)->UseRealTime();

// The open-slot test and the count under a std::mutex, with the same clock read.
void BM_Peer_MutexEventArithmetic(benchmark::State& state) {
    static std::mutex m;
    // Compared with qvClock's steady time below, so both must count from the same starting point.
    static int64_t end = steadyMs() + 1000;
    static int32_t count = 0;
    const auto& clock = qvClock::system();
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        const int64_t now = clock->steadyMillis();
        // The end moves one slot per event. If now is 2,500 ms past it, three events are needed to
        // catch up, each resetting the count.
        if (now > end) {
            end += 1000;
            count = 0;
        }
        ++count;
    }
}
BENCHMARK(BM_Peer_MutexEventArithmetic)->Threads(1)->Threads(8)->UseRealTime();

// A rate above 1,000 gives a gap of 0: every call takes a send time and passes.
void BM_DoThrottling(benchmark::State& state) {
    static speedometer::ThroughputThrottler* t = new speedometer::ThroughputThrottler(5000);
    for (auto _ : state)
        t->doThrottling();
}
BENCHMARK(BM_DoThrottling)->Threads(1)->Threads(8)->UseRealTime();

void BM_Peer_MutexThrottleArithmetic(benchmark::State& state) {
    static std::mutex m;
    static std::atomic<int64_t> last{0};
    const auto& clock = qvClock::system();
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        const int64_t now = clock->steadyMillis();
        // With a gap of 0 the next send time is the last one itself, so a difference of 0 or more
        // means the call may pass at once. The other branch stores the old value back, which gives
        // both paths a store.
        const int64_t d = now - last.load(std::memory_order_relaxed);
        if (d >= 0)
            last.store(now, std::memory_order_relaxed);
        else
            last.store(last.load(std::memory_order_relaxed), std::memory_order_relaxed);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_Peer_MutexThrottleArithmetic)->Threads(1)->Threads(8)->UseRealTime();

// ---- getSpeed over 120 slots ----

void BM_GetSpeed120(benchmark::State& state) {
    auto clock = std::make_shared<commons::qvManualClock>(0, 0);
    speedometer::Speedometer2 meter(1000, 120000, clock);
    // 130 slots are more than the 120 in the window, so it is full before timing starts. The clock
    // then stands still and every getSpeed call sees the same data.
    for (int slot = 0; slot < 130; ++slot) {
        for (int i = 0; i < slot % 7; ++i)
            meter.callEvent();
        clock->advance(1000);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.getSpeed());
}
BENCHMARK(BM_GetSpeed120);

void BM_Peer_FloatSum120(benchmark::State& state) {
    std::vector<int32_t> counts(120);
    for (int i = 0; i < 120; ++i)
        counts[static_cast<size_t>(i)] = i % 7;
    for (auto _ : state) {
        // Exposes the array to the compiler as possibly changed, so the sum cannot be computed
        // once and moved out of the loop.
        benchmark::DoNotOptimize(counts.data());
        float total = 0.0f;
        for (int32_t c : counts)
            total += static_cast<float>(c);
        // Events per millisecond times 1,000 gives events per second: the counts add up to 357,
        // and 357 / 120,000 * 1,000 = 2.975.
        benchmark::DoNotOptimize(total / (1000.0f * 120.0f) * 1000.0f);
    }
}
BENCHMARK(BM_Peer_FloatSum120);

// ---- throttler accuracy: rate 100, 8 threads, 5 s ----

void BM_ThrottlerAccuracy(benchmark::State& state) {
    for (auto _ : state) {
        speedometer::ThroughputThrottler t(100);
        constexpr int64_t kRunNs = 5'000'000'000;
        std::mutex m;
        std::vector<int64_t> passes;
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                for (;;) {
                    t.doThrottling();
                    // The time is taken before the mutex is locked, so waiting to record a pass
                    // does not count as lateness. A thread stops at its first pass at or after 5 s
                    // and does not record it.
                    const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count();
                    if (at >= kRunNs)
                        return;
                    std::lock_guard<std::mutex> g(m);
                    passes.push_back(at);
                }
            });
        for (auto& th : threads)
            th.join();
        // Threads may record in a different order than they passed, and the index k below must
        // follow time.
        std::sort(passes.begin(), passes.end());
        // Send times lie on a 10 ms grid from the first pass (the queue never empties).
        double lateness = 0;
        // Pass k is due k * 10 ms after the first. If pass 3 comes 30.4 ms after it, 0.4 ms is
        // added; early passes subtract.
        for (size_t k = 0; k < passes.size(); ++k)
            lateness += static_cast<double>(passes[k] - passes[0]) - static_cast<double>(k) * 1e7;
        state.counters["passes"] = static_cast<double>(passes.size());
        state.counters["mean_lateness_ms"] =
            passes.empty() ? 0 : lateness / static_cast<double>(passes.size()) / 1e6;
        state.counters["first_pass_ms"] = passes.empty() ? 0 : passes[0] / 1e6;
    }
}
// One iteration already lasts 5 s, and the counters are overwritten by each further one.
BENCHMARK(BM_ThrottlerAccuracy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Initialisation comes first; getObj is then called with its result dropped, so its first use
    // lies outside the timed loops.
    commons::qorvelSettings::initByApp(false, std::nullopt);
    commons::qorvelSettings::getObj();
    // This writer discards the text it is handed, which keeps it out of the benchmark report.
    commons::qorvelComn::setOutputWriter([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
