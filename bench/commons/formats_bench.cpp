// Vuvi write + read of a 1 MB document against nlohmann::json dump + parse of the same tree;
// Base64 of 1 MiB against EVP_EncodeBlock / EVP_DecodeBlock (and the literal bit-text route);
// 10^8 adds and random reads of the sharded list against std::deque<int64_t>.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/inmemmasslist/IMMLIndexedLong.h"
#include "commons/qorvelSettings.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviObject.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qorvel::base64convertor::Base64ConvertorBinary;
using qorvel::inmemmasslist::IMMLIndexedLong;
using qorvel::vuvi::VuviComn;
using qorvel::vuvi::VuviObject;

// ---- Vuvi against JSON: records of a name, a count, a ratio, a flag and a nested pair ----

struct Trees {
    // Both trees hold the same records in the same order; trees() adds each record to the two of
    // them in one step, and a change to one side has to be repeated on the other to keep the
    // comparison fair.
    std::shared_ptr<VuviObject> vuvi = std::make_shared<VuviObject>();
    nlohmann::json json = nlohmann::json::array();
};

// Built on the first call and shared by both benchmarks, which fetch it before their timed loop.
// The fixed seed gives the same records in every run.
const Trees& trees() {
    static const Trees t = [] {
        Trees t;
        std::mt19937 rng(5);
        // Measuring the size means serializing the whole tree, so it is done once per 500 records,
        // and the document may pass 1,000,000 bytes by up to one batch. Both loops advance i, so
        // one number is skipped between batches: the first holds 0 to 499, the second starts at
        // 501.
        for (int i = 0; std::string(VuviComn::serializeObjectTree_Native(t.vuvi)).size() < 1000000;
             ++i) {
            for (int k = 0; k < 500; ++k, ++i) {
                const std::string name = "record number " + std::to_string(i) + " of the set";
                const int64_t count = static_cast<int64_t>(rng() % 1000000);
                // Three decimals from 0 to 99.999; a draw of 12345 gives 12.345.
                const double ratio = (rng() % 100000) / 1000.0;
                const bool flag = rng() & 1;
                auto rec = std::make_shared<VuviObject>();
                rec->addString(name);
                rec->addLong(count);
                rec->addDouble(ratio);
                rec->addBoolean(flag);
                auto pair = std::make_shared<VuviObject>();
                pair->addInt(i);
                pair->addString("x");
                rec->addVuvi(pair);
                t.vuvi->addVuvi(rec);
                // A list of pairs that each start with a string becomes a JSON object, so every
                // record's text repeats the key names. The Vuvi record is filled by position
                // without keys, and the two documents need not be the same size.
                t.json.push_back({{"name", name},
                                  {"count", count},
                                  {"ratio", ratio},
                                  {"flag", flag},
                                  {"pair", nlohmann::json::array({i, "x"})}});
            }
        }
        return t;
    }();
    return t;
}

void BM_VuviWriteRead(benchmark::State& state) {
    const auto& t = trees();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string doc = VuviComn::serializeObjectTree_Native(t.vuvi);
        auto back = VuviComn::deserializeObjectTree(doc);
        benchmark::DoNotOptimize(back);
        bytes = doc.size();
    }
    // Each format reports its own document size, and the byte rate is based on it. Where the sizes
    // differ, compare the time per pass rather than the bytes per second.
    state.counters["doc_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_VuviWriteRead)->Unit(benchmark::kMillisecond);

void BM_JsonDumpParse(benchmark::State& state) {
    const auto& t = trees();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string doc = t.json.dump();
        auto back = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(back);
        bytes = doc.size();
    }
    state.counters["doc_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonDumpParse)->Unit(benchmark::kMillisecond);

// ---- Base64 of 1 MiB ----

constexpr size_t kMiB = 1 << 20;

const std::vector<uint8_t>& mebibyte() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kMiB);
        std::mt19937 rng(3);
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

// Copies the bytes into a new shared vector, so the shared test data stays untouched. The length
// is passed as int32_t, which limits this helper to inputs below 2 GiB.
qorvel::commons::qvBString asByteString(const std::vector<uint8_t>& d) {
    return qorvel::commons::qvBString(std::make_shared<std::vector<uint8_t>>(d),
                                      static_cast<int32_t>(d.size()));
}

void BM_Base64Encode(benchmark::State& state) {
    // Converted before the loop, so the copy made by asByteString is not timed.
    const auto bytes = asByteString(mebibyte());
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64ConvertorBinary::ConvertDataToBase64(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Base64Encode);

void BM_EvpEncodeBlock(benchmark::State& state) {
    const auto& d = mebibyte();
    for (auto _ : state) {
        // The same result object as the codec's: a text of the encoded size.
        std::string out((d.size() + 2) / 3 * 4 + 1, '\0');
        // EVP_EncodeBlock ends its output with a NUL, hence the extra byte in the buffer: 1048576
        // bytes make 349526 groups, which is 1398104 characters plus one. The resize below cuts
        // the NUL off again.
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d.data(),
                                      static_cast<int>(d.size()));
        out.resize(static_cast<size_t>(n));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_EvpEncodeBlock);

// One text feeds the decoders on both sides, and it is made on first use, ahead of the timed
// loops.
const std::string& encodedMebibyte() {
    static const std::string text = Base64ConvertorBinary::encodeBytes(mebibyte());
    return text;
}

void BM_Base64Decode(benchmark::State& state) {
    const auto& text = encodedMebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64ConvertorBinary::ConvertBase64ToData(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Base64Decode);

void BM_EvpDecodeBlock(benchmark::State& state) {
    const auto& text = encodedMebibyte();
    for (auto _ : state) {
        std::vector<uint8_t> out(text.size() / 4 * 3);
        // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
        // bytes. For the padded text of 1 MiB that is 1048578, two more than the original data,
        // which is also the size reserved for out.
        const int n =
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        out.resize(static_cast<size_t>(n));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_EvpDecodeBlock);

// The literal road of the bit-text operations, on 1 MiB.
void BM_Base64BitTextRoute(benchmark::State& state) {
    const auto& d = mebibyte();
    const auto& text = encodedMebibyte();
    for (auto _ : state) {
        std::string enc;
        // Takes whole groups of three only: 349525 of them cover 1048575 bytes, and the last byte
        // of the mebibyte is left out. The casts keep the bit pattern, so a byte of 200 is passed
        // as -56.
        for (size_t i = 0; i + 3 <= d.size(); i += 3)
            enc += Base64ConvertorBinary::ConvertDataToBase64Batch(static_cast<int8_t>(d[i]),
                                                                   static_cast<int8_t>(d[i + 1]),
                                                                   static_cast<int8_t>(d[i + 2]));
        // Adding up the decoded lengths gives the results a use, so the decoding calls cannot be
        // dropped as dead code.
        size_t n = 0;
        for (size_t i = 0; i + 4 <= text.size(); i += 4)
            n += static_cast<size_t>(Base64ConvertorBinary::ConvertBase64ToDataBatch(
                                         text[i], text[i + 1], text[i + 2], text[i + 3])
                                         .getContentLength());
        benchmark::DoNotOptimize(enc);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Base64BitTextRoute)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- sharded list: 10^8 adds, then 10^8 random reads ----

constexpr int32_t kCount = 100000000;

std::vector<int32_t> randomIndexes() {
    // The table has 2^20 entries, and addsAndReads depends on that: it wraps around the table with
    // a bit mask, which works only for a power of two.
    std::vector<int32_t> idx(1 << 20);
    std::mt19937 rng(9);
    for (auto& i : idx)
        i = static_cast<int32_t>(rng() % kCount);
    return idx;
}

// Runs the same load on either container: addAll builds and fills it, and read fetches one element
// by index. The container is created inside the timed loop, so allocating and destroying it count
// too, and one is gone before the next is built.
template <class AddAll, class Read>
void addsAndReads(benchmark::State& state, AddAll addAll, Read read) {
    const auto idx = randomIndexes();
    for (auto _ : state) {
        auto list = addAll();
        int64_t sum = 0;
        // The table is walked about 95 times. XOR with i >> 20, at most 95, changes the low seven
        // bits on each walk, so later walks read other elements than the first. As kCount is a
        // multiple of 256, the result stays below kCount.
        for (int32_t i = 0; i < kCount; ++i)
            sum += read(*list, idx[static_cast<size_t>(i) & (idx.size() - 1)] ^ (i >> 20));
        // Without a use of the sum the compiler could remove all the reads.
        benchmark::DoNotOptimize(sum);
    }
    // Each pass counts as 2 * 10^8 items, the adds and the reads together, so the rate is a blend
    // of both and not the speed of either.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kCount);
}

void BM_ShardedListAddsAndReads(benchmark::State& state) {
    // Run with 65536, a power of two, and with 100000, which is not.
    const auto shard = static_cast<int32_t>(state.range(0));
    addsAndReads(
        state,
        [shard] {
            auto l = std::make_unique<IMMLIndexedLong>(shard);
            for (int32_t i = 0; i < kCount; ++i)
                l->add(i);
            return l;
        },
        [](const IMMLIndexedLong& l, int32_t i) { return l.get(i % kCount); });
}
BENCHMARK(BM_ShardedListAddsAndReads)
    ->Arg(65536)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The values, the order of adds and the read indexes are the same as for the sharded list, because
// both go through addsAndReads; only the container differs.
void BM_DequeAddsAndReads(benchmark::State& state) {
    addsAndReads(
        state,
        [] {
            auto d = std::make_unique<std::deque<int64_t>>();
            for (int32_t i = 0; i < kCount; ++i)
                d->push_back(i);
            return d;
        },
        [](const std::deque<int64_t>& d, int32_t i) { return d[static_cast<size_t>(i % kCount)]; });
}
BENCHMARK(BM_DequeAddsAndReads)->Unit(benchmark::kMillisecond)->Iterations(1);

// A namespace-scope initializer runs before main, so the settings are initialized before the first
// benchmark starts. The BENCHMARK lines above it only register functions and run none of them.
const bool kQuiet = [] {
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
