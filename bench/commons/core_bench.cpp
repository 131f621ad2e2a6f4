/*
 * Times the commons basics against plain standard-library or spdlog peers: reaching the settings
 * instance from one and from eight threads, growing a byte string one byte at a time, loading a 1
 * MiB file, and issuing diagnostic lines. The groups do not depend on each other. The settings and
 * the output writer are process-wide, though, so the benchmarks that use them directly call
 * quietSettings before their timed loop. Within a group the peers handle the same number of items
 * or bytes, so their figures can be set side by side.
 */
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/qvBString.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace qorvel::commons;

namespace {

// Replaces the output writer with one that drops its text, so a timed diagnostic call pays for no
// terminal or file write there, much as the null sink does for spdlog.
void quietSettings() {
    qorvelSettings::initByApp(false, std::nullopt);
    qorvelSettings::getObj();
    qorvelComn::setOutputWriter([](std::string_view) {});
}

// ---- settings access ----

void BM_GetObj_Atomic(benchmark::State& state) {
    // Thread 0 alone does the set-up. Google Benchmark holds the threads at a barrier when they
    // enter the state loop, so the settings are in place before any of the eight starts timing.
    if (state.thread_index() == 0)
        quietSettings();
    for (auto _ : state)
        benchmark::DoNotOptimize(qorvelSettings::getObj());
}
BENCHMARK(BM_GetObj_Atomic)->Threads(1)->Threads(8)->UseRealTime();

// Keeping the instance (a copy of the handle) touches the shared reference count.
void BM_GetObj_CopyHeld(benchmark::State& state) {
    if (state.thread_index() == 0)
        quietSettings();
    for (auto _ : state) {
        // The handle dies at the end of each pass, so giving the reference back is timed together
        // with taking it; with eight threads both steps contend for one count.
        std::shared_ptr<qorvelSettings> held = qorvelSettings::getObj();
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_GetObj_CopyHeld)->Threads(1)->Threads(8)->UseRealTime();

void BM_Current_Ref(benchmark::State& state) {
    if (state.thread_index() == 0)
        quietSettings();
    for (auto _ : state)
        benchmark::DoNotOptimize(qorvelSettings::current().gShowDebugMessages.load());
}
BENCHMARK(BM_Current_Ref)->Threads(1)->Threads(8)->UseRealTime();

std::mutex gGuard;
std::shared_ptr<int> gGuarded = std::make_shared<int>(1);
// The returned handle is copied before the lock_guard is destroyed, so the count rises while the
// mutex is still held, and the caller may keep the result after the unlock.
std::shared_ptr<int> guardedGet() {
    std::lock_guard<std::mutex> g(gGuard);
    return gGuarded;
}
void BM_GetObj_MutexGuarded(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(guardedGet());
}
BENCHMARK(BM_GetObj_MutexGuarded)->Threads(1)->Threads(8)->UseRealTime();

// ---- byte string growth ----

constexpr int kMillion = 1000000;

void BM_AddByte_qvBString(benchmark::State& state) {
    for (auto _ : state) {
        // A new string for each pass: every measurement starts from empty and includes all the
        // growth up to a million bytes.
        qvBString b;
        for (int i = 0; i < kMillion; ++i)
            b.addByte(static_cast<uint8_t>(i));
        benchmark::DoNotOptimize(b.getContentLength());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_AddByte_qvBString)->Unit(benchmark::kMillisecond);

void BM_AddByte_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> v;
        for (int i = 0; i < kMillion; ++i)
            v.push_back(static_cast<uint8_t>(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_AddByte_VectorPushBack)->Unit(benchmark::kMillisecond);

// The growth rule taken literally: every growth allocates needed + 200 bytes and copies.
void BM_AddByte_LiteralLinearReserve(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buf;
        size_t alloc = 0, len = 0;
        for (int i = 0; i < kMillion; ++i) {
            // The first add allocates 201 bytes, and the next growth comes at len 201 with 402. A
            // million adds therefore grow the array 4976 times and copy about 2.5 GB in total,
            // which is the quadratic cost this peer shows.
            if (alloc < len + 1) {
                size_t n = len + 1 + 200;
                std::unique_ptr<uint8_t[]> fresh(new uint8_t[n]());
                // Growth happens only when the array is full, so the old alloc equals len here and
                // the copy takes exactly the bytes written so far.
                if (buf)
                    std::memcpy(fresh.get(), buf.get(), alloc);
                buf = std::move(fresh);
                alloc = n;
            }
            buf[len++] = static_cast<uint8_t>(i);
        }
        benchmark::DoNotOptimize(buf.get());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_AddByte_LiteralLinearReserve)->Unit(benchmark::kMillisecond);

// A caller holding the storage (getBuffer) forces a fresh array on every growth.
void BM_AddByte_qvBStringSharedStorage(benchmark::State& state) {
    for (auto _ : state) {
        qvBString b;
        qvBString::Buffer held;
        for (int i = 0; i < kMillion; ++i) {
            b.addByte(static_cast<uint8_t>(i));
            if (i == 0)
                held = b.getBuffer();
            // After a growth the string has a different array, so the handle is taken again;
            // otherwise only the first growth would meet shared storage. These getBuffer calls are
            // part of the timed work.
            if (b.getBuffer() != held)
                held = b.getBuffer();
        }
        benchmark::DoNotOptimize(b.getContentLength());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_AddByte_qvBStringSharedStorage)->Unit(benchmark::kMillisecond);

// ---- loading a 1 MB file ----

std::string benchFile() {
    // The static runs the lambda once per process, on the first call. Callers ask for the path
    // before their timed loop, so writing the file is not measured.
    static const std::string path = [] {
        std::string p = "/tmp/qv_bench_1mb.bin";
        std::vector<char> data(1 << 20);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 31);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_LoadFile_qvBString(benchmark::State& state) {
    std::string path = benchFile();
    for (auto _ : state) {
        qvBString b = qvBString::loadFile(path, 1024);
        b.setLeastAllocLength();
        benchmark::DoNotOptimize(b.getBuffer()->data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_LoadFile_qvBString)->Unit(benchmark::kMicrosecond);

void BM_LoadFile_VectorAppend(benchmark::State& state) {
    std::string path = benchFile();
    for (auto _ : state) {
        std::vector<uint8_t> v;
        int fd = ::open(path.c_str(), O_RDONLY);
        uint8_t chunk[1024];
        for (;;) {
            // Same 1024 as the number given to loadFile in the peer: 1024 full reads for the 1 MiB
            // file, then one that returns 0. A read error also ends the loop.
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            v.insert(v.end(), chunk, chunk + n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_LoadFile_VectorAppend)->Unit(benchmark::kMicrosecond);

// ---- diagnostic lines ----

std::shared_ptr<spdlog::logger> nullLogger() {
    auto logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_st>());
    logger->set_pattern("[%Y%b%d-%H%M%S.%e] INTERNALERROR:%v");
    // At info level a debug call returns at the level check, while an error call goes on to the
    // sink; one logger set-up thus serves both spdlog benchmarks.
    logger->set_level(spdlog::level::info);
    return logger;
}

void BM_DebugLineSwitchedOff_qorvelComn(benchmark::State& state) {
    quietSettings();
    for (auto _ : state)
        qorvelComn::debugMessage("a switched-off debug line");
}
BENCHMARK(BM_DebugLineSwitchedOff_qorvelComn);

void BM_DebugLineSwitchedOff_spdlog(benchmark::State& state) {
    auto logger = nullLogger();
    for (auto _ : state)
        logger->debug("a switched-off debug line");
}
BENCHMARK(BM_DebugLineSwitchedOff_spdlog);

void BM_InternalErrorLine_qorvelComn(benchmark::State& state) {
    quietSettings();
    for (auto _ : state)
        qorvelComn::ierr("an internal error line of ordinary length");
}
BENCHMARK(BM_InternalErrorLine_qorvelComn);

void BM_InternalErrorLine_spdlog(benchmark::State& state) {
    auto logger = nullLogger();
    for (auto _ : state)
        logger->error("an internal error line of ordinary length");
}
BENCHMARK(BM_InternalErrorLine_spdlog);

}  // namespace

BENCHMARK_MAIN();
