// The UTF-8 decoders over 1 MB of text: codePointCount (the library's character counting),
// BYTES::isUtf8 and BYTES::to_utf8 (the client's check and repair), on mixed well-formed text
// of one- to four-byte characters and on the same text with a malformed byte in every line.
#include "commons/qorvelComn_Strings.h"
#include "utils/BYTES.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace qc = qorvel::commons::qorvelComn;
using norvane::utils::BYTES;

namespace {

std::string sample(bool malformed) {
    const std::string line =
        "Alert 42: "
        "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "     // Arabic
        "\xe2\x82\xac 12,50 \xe6\x97\xa5\xe6\x9c\xac "  // euro, CJK
        "\xf0\x9f\x9a\xa8\xf0\x9f\x93\x9f ok\n";        // emoji
    const std::string bad = "\xe2\x82 \xc0\xaf \xed\xa0\x80 \xff\n";
    std::string s;
    while (s.size() < (1u << 20)) {
        s += line;
        if (malformed)
            s += bad;
    }
    return s;
}

const std::string& text(bool malformed) {
    static const std::string good = sample(false);
    static const std::string bad = sample(true);
    return malformed ? bad : good;
}

BYTES::View viewOf(const std::string& s) {
    return BYTES::View(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void BM_codePointCount(benchmark::State& state) {
    const std::string& s = text(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::codePointCount(s));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_BytesIsUtf8(benchmark::State& state) {
    const std::string& s = text(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(BYTES::isUtf8(viewOf(s)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_BytesToUtf8(benchmark::State& state) {
    const std::string& s = text(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(BYTES::to_utf8(viewOf(s)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

}  // namespace

// Argument 0: well-formed text; 1: with malformed bytes (isUtf8 would stop at the first).
BENCHMARK(BM_codePointCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesIsUtf8)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesToUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
