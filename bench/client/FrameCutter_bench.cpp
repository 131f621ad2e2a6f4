// Frame cutting of the socket thread's receive buffer against a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/FrameCutter.h"
#include "support/Frames.h"

namespace {

using norvane::client::FrameCutter;

std::vector<uint8_t> frame(uint32_t type, size_t body) {
    return norvane::testsupport::makeFrame(type, std::vector<uint8_t>(body, 0x5A));
}

std::vector<uint8_t> smallFrames(size_t total, size_t body) {
    std::vector<uint8_t> stream;
    auto f = frame(5, body);
    while (stream.size() + f.size() <= total)
        stream.insert(stream.end(), f.begin(), f.end());
    return stream;
}

// Reads of at most `piece` bytes (and never more than the buffer's free space), cut after each.
size_t cutAll(FrameCutter& cutter, const std::vector<uint8_t>& stream, size_t piece) {
    size_t frames = 0, at = 0;
    while (at < stream.size()) {
        auto space = cutter.prepareRead();
        size_t n = std::min({piece, space.size(), stream.size() - at});
        std::memcpy(space.data(), stream.data() + at, n);
        cutter.commit(n);
        at += n;
        cutter.cutFrames([&](std::vector<uint8_t>&& f) {
            benchmark::DoNotOptimize(f.data());
            ++frames;
            return true;
        });
    }
    return frames;
}

// The same bytes copied in the same pieces into a buffer of the frame's size.
void copyAll(std::vector<uint8_t>& dst, const std::vector<uint8_t>& stream, size_t piece) {
    size_t at = 0;
    while (at < stream.size()) {
        size_t n = std::min(piece, stream.size() - at);
        std::memcpy(dst.data() + (at % (dst.size() - n + 1)), stream.data() + at, n);
        at += n;
    }
    benchmark::ClobberMemory();
}

// Many small frames per read: 1 MiB of frames with `range(0)`-byte bodies.
void BM_CutSmallFrames(benchmark::State& state) {
    auto stream = smallFrames(1 << 20, static_cast<size_t>(state.range(0)));
    FrameCutter cutter;
    size_t frames = 0;
    for (auto _ : state)
        frames += cutAll(cutter, stream, stream.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutSmallFrames)->Arg(4)->Arg(16)->Arg(64)->Arg(200);

// One frame of 1 MiB (the largest accepted) arriving in pieces of range(0) bytes.
void BM_CutLargeFrameInPieces(benchmark::State& state) {
    auto stream = frame(64, FrameCutter::MAXVALIDOSTRELPACKETSIZE - 6);
    size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        FrameCutter cutter;  // a fresh buffer: growth is part of the cost
        benchmark::DoNotOptimize(cutAll(cutter, stream, piece));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutLargeFrameInPieces)->Arg(64)->Arg(1024)->Arg(16384);

// Same large frame on a buffer already grown by an earlier frame.
void BM_CutLargeFrameInPiecesWarm(benchmark::State& state) {
    auto stream = frame(64, FrameCutter::MAXVALIDOSTRELPACKETSIZE - 6);
    size_t piece = static_cast<size_t>(state.range(0));
    FrameCutter cutter;
    cutAll(cutter, stream, piece);
    for (auto _ : state)
        benchmark::DoNotOptimize(cutAll(cutter, stream, piece));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutLargeFrameInPiecesWarm)->Arg(64)->Arg(1024)->Arg(16384);

void BM_MemcpyInPieces(benchmark::State& state) {
    auto stream = frame(64, FrameCutter::MAXVALIDOSTRELPACKETSIZE - 6);
    std::vector<uint8_t> dst(stream.size());
    size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state)
        copyAll(dst, stream, piece);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyInPieces)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
