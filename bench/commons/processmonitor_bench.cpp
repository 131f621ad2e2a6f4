/*
 * Compares running a command through qvProcessExecutor with a bare posix_spawn, read and waitpid.
 * The command true shows the cost of starting and reaping a process, and head with 100 MB of zeros
 * shows the cost of moving output through the pipe. The executor is measured on the large output
 * twice, with its default limit on kept bytes and with one high enough for everything.
 */
#include "commons/processexecutor/qvProcessExecutor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

using qorvel::commons::cusTrilian;
using qorvel::processexecutor::qvProcessExecutor;

namespace {

// Text because it is a command argument; it must match the 100'000'000 used for the byte rates.
constexpr const char* kBytes = "100000000";

// The peer: spawn, read standard output into a vector until its end, reap.
size_t spawnAndRead(std::vector<char*> argv, bool readOutput) {
    int p[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copy made on descriptor 1
    // stays open.
    if (::pipe2(p, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        std::abort();
    // The parent's write end must be closed before reading, or read would never see the end of the
    // output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    std::vector<char> data;
    if (readOutput) {
        char buf[64 * 1024];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0)
            data.insert(data.end(), buf, buf + n);
    }
    ::close(p[0]);
    int st;
    ::waitpid(pid, &st, 0);
    return data.size();
}

void BM_ExecuteCommandTrue(benchmark::State& state) {
    qvProcessExecutor e;
    // The result is a reference to a shared object, so success is tested by address.
    for (auto _ : state)
        if (&e.executeCommand(std::string("true")) != &cusTrilian::trTrue)
            state.SkipWithError("true failed");
}
BENCHMARK(BM_ExecuteCommandTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PeerPosixSpawnWaitpidTrue(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(spawnAndRead({const_cast<char*>("true")}, false));
}
BENCHMARK(BM_PeerPosixSpawnWaitpidTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// state.range(0): 1 keeps the default 1 MiB, 0 keeps all 100 MB.
void BM_ExecuteCommand100MB(benchmark::State& state) {
    qvProcessExecutor e;
    // Twice the output size, so nothing is cut off.
    if (state.range(0) == 0)
        e.setMaxKeptBytes(200'000'000);
    for (auto _ : state)
        if (&e.executeCommand(std::string("head -c ") + kBytes + " /dev/zero") !=
            &cusTrilian::trTrue)
            state.SkipWithError("head failed");
    state.SetBytesProcessed(state.iterations() * 100'000'000);
}
BENCHMARK(BM_ExecuteCommand100MB)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeerSpawnReadIntoVector100MB(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            spawnAndRead({const_cast<char*>("head"), const_cast<char*>("-c"),
                          const_cast<char*>(kBytes), const_cast<char*>("/dev/zero")},
                         true));
    state.SetBytesProcessed(state.iterations() * 100'000'000);
}
BENCHMARK(BM_PeerSpawnReadIntoVector100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
