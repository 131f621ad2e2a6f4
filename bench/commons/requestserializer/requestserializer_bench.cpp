// The request serializer's lock and unlock over 1,000 keys against its peer: one std::mutex
// guarding a map of per-key holder counts (counted up on lock, down and erased on unlock).
#include "commons/requestserializer/RequestSerializer.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 1000;
// Above the thread count: a lock never has to wait, so both sides measure bookkeeping.
constexpr int32_t kMaxLocks = 16;

const std::vector<std::string>& keys() {
    static const auto* k = [] {
        auto* v = new std::vector<std::string>();
        for (int i = 0; i < kKeys; ++i)
            v->push_back("request-key-" + std::to_string(i));
        return v;
    }();
    return *k;
}

void BM_RequestSerializer(benchmark::State& state) {
    static auto* rs = new qorvel::requestserializer::RequestSerializer();
    const auto& k = keys();
    size_t i = static_cast<size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        auto e = rs->lockSafe(k[i++ % kKeys], kMaxLocks, 0);
        benchmark::DoNotOptimize(e.get());
        rs->unlock(e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestSerializer)->Threads(1)->Threads(8)->UseRealTime();

struct Counters {
    std::mutex lock;
    std::unordered_map<std::string, int> held;
};

void BM_MutexAndCounterMap(benchmark::State& state) {
    static auto* c = new Counters();
    const auto& k = keys();
    size_t i = static_cast<size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        const std::string& key = k[i++ % kKeys];
        {
            std::lock_guard<std::mutex> g(c->lock);
            int& n = c->held[key];
            benchmark::DoNotOptimize(n < kMaxLocks);
            ++n;
        }
        {
            std::lock_guard<std::mutex> g(c->lock);
            auto it = c->held.find(key);
            if (--it->second == 0)
                c->held.erase(it);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexAndCounterMap)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
