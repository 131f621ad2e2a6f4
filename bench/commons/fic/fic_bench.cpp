// Packets per second into a drop directory on tmpfs (/dev/shm): the channel's writer against
// its peer, a plain loop that writes a temporary file and renames it into place. Both empty
// the directory every kBatch packets, outside the timing.
#include "commons/fic/FIC.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kBatch = 2000;

struct Dir {
    fs::path path;
    Dir() {
        std::string tmpl = "/dev/shm/qvficbenchXXXXXX";
        if (!fs::exists("/dev/shm"))
            tmpl = (fs::temp_directory_path() / "qvficbenchXXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Dir() { fs::remove_all(path); }
    void empty() const {
        for (auto& e : fs::directory_iterator(path))
            fs::remove(e.path());
    }
};

// A small request: a number, a name and a flag (about the size of TestFIC's first packet).
qorvel::fic::FICPacket samplePacket() {
    qorvel::fic::FICPacket p;
    p.add(int32_t{4711});
    p.add("alert for subscriber 0042");
    p.add(false);
    return p;
}

void BM_FICOut(benchmark::State& state) {
    Dir dir;
    qorvel::fic::FICOut out(dir.path.string() + "/");
    const auto packet = samplePacket();
    int n = 0;
    for (auto _ : state) {
        out.generateFile(packet);
        if (++n % kBatch == 0) {
            state.PauseTiming();
            dir.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FICOut);

void BM_WriteAndRename(benchmark::State& state) {
    Dir dir;
    const auto packet = samplePacket();
    const auto& bytes = *packet.getFICPacket();
    const std::string tmp = (dir.path / ".staging").string();
    int n = 0;
    int seq = 1;
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        ::close(fd);
        const std::string name = (dir.path / ("file" + std::to_string(seq++))).string();
        if (::rename(tmp.c_str(), name.c_str()) != 0)
            std::abort();
        if (++n % kBatch == 0) {
            state.PauseTiming();
            dir.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndRename);

}  // namespace

BENCHMARK_MAIN();
