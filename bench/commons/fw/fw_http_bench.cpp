// The web container under load, measured with wrk against the demonstration application:
// - a page of twenty controls served by fwdemo, beside a bare cpp-httplib handler that
//   returns the same bytes (requests per second, wrk -c32, medians of five alternating 4 s
//   rounds each);
// - a fast page's latency percentiles while twice the pool's size of slow pages are running.
// Each benchmark runs once; the figures are counters.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// fwdemo started on a free port, stopped with SIGTERM.
class Demo {
public:
    explicit Demo(const std::string& conf) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(FWDEMO_PATH, FWDEMO_PATH, "--bind", "127.0.0.1", "--port", "0", "--conf",
                  conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {0};
        if (!fgets(line, sizeof line, out))
            throw std::runtime_error("fwdemo did not start");
        std::string l(line);
        url_ = l.substr(l.find("http://"));
        url_.erase(url_.find_last_not_of("\n") + 1);
        port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
        fclose(out);
    }
    ~Demo() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& url() const { return url_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string url_;
    int port_ = 0;
};

std::string writeConf() {
    std::string path = "/tmp/fw_http_bench_" + std::to_string(getpid()) + ".conf";
    FILE* f = fopen(path.c_str(), "w");
    fputs("WebServerThreads=64\n", f);
    fclose(f);
    return path;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

double requestsPerSecond(const std::string& wrkOutput) {
    std::smatch m;
    if (!std::regex_search(wrkOutput, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        return 0;
    return std::stod(m[1]);
}

// The percentile line of wrk --latency, in milliseconds.
double latencyMs(const std::string& wrkOutput, const std::string& percentile) {
    std::smatch m;
    std::regex line("\\s" + percentile + "%\\s+([0-9.]+)(us|ms|s)");
    if (!std::regex_search(wrkOutput, m, line))
        return -1;
    double v = std::stod(m[1]);
    return m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
}

// A session cookie of the server, so that every request joins one session as a browser does.
std::string sessionCookie(int port, const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(path.c_str());
    std::string sc = r ? r->get_header_value("Set-Cookie") : "";
    return sc.substr(0, sc.find(';'));
}

std::string wrk(int connections, int seconds, const std::string& url, const std::string& cookie,
                bool latency) {
    const int threads = connections < 4 ? connections : 4;
    return run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
               std::to_string(seconds) + "s" + (latency ? " --latency" : "") +
               " -H 'Cookie: " + cookie + "' '" + url + "' 2>&1");
}

// kControlsPage: the page of every control of the first part; the choosers, links, buttons and
// pager page comes beside it.
void ControlsPageAdapterVsBareHttplib(benchmark::State& state, const char* kControlsPage) {
    std::string conf = writeConf();
    Demo demo(conf);
    std::string cookie = sessionCookie(demo.port(), std::string("/") + kControlsPage);
    httplib::Client c("127.0.0.1", demo.port());
    auto page = c.Get((std::string("/") + kControlsPage).c_str(), {{"Cookie", cookie}});
    const std::string bytes = page ? page->body : "";

    httplib::Server bare;
    bare.set_keep_alive_max_count(100);
    bare.set_tcp_nodelay(true);
    bare.Get("/fw", [&bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "text/html; charset=UTF-8");
    });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread t([&] { bare.listen_after_bind(); });

    // Alternating short rounds, medians: the two peers see the same load of a shared machine.
    std::vector<double> adapterRounds, plainRounds;
    const std::string bareUrl =
        "http://127.0.0.1:" + std::to_string(barePort) + "/" + kControlsPage;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            adapterRounds.push_back(
                requestsPerSecond(wrk(32, 4, demo.url() + kControlsPage, cookie, false)));
            plainRounds.push_back(requestsPerSecond(wrk(32, 4, bareUrl, cookie, false)));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double adapter = median(adapterRounds), plain = median(plainRounds);
    bare.stop();
    t.join();
    state.counters["page_bytes"] = static_cast<double>(bytes.size());
    state.counters["adapter_req_per_s"] = adapter;
    state.counters["bare_req_per_s"] = plain;
    state.counters["adapter_share"] = plain > 0 ? adapter / plain : 0;
    unlink(conf.c_str());
}
BENCHMARK_CAPTURE(ControlsPageAdapterVsBareHttplib, BM_ControlsPage_Adapter_vs_BareHttplib,
                  "fw?to=DemoControlsPage")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ControlsPageAdapterVsBareHttplib, BM_Controls2Page_Adapter_vs_BareHttplib,
                  "fw?to=DemoControls2Page")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_FastPageLatency_With128SlowPages(benchmark::State& state) {
    std::string conf = writeConf();
    Demo demo(conf);
    std::string cookie = sessionCookie(demo.port(), "/fw?to=DemoFastPage");
    double p50 = 0, p99 = 0, slowRate = 0;
    for (auto _ : state) {
        std::string slowOut;
        // Twice the pool's size (64) of slow pages, each running 2 s, for the whole window.
        std::thread slow([&] {
            slowOut = wrk(128, 12, demo.url() + "fw?to=DemoSlowPage&ms=2000", cookie, false);
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::string fast = wrk(1, 6, demo.url() + "fw?to=DemoFastPage", cookie, true);
        slow.join();
        p50 = latencyMs(fast, "50");
        p99 = latencyMs(fast, "99");
        slowRate = requestsPerSecond(slowOut);
    }
    state.counters["fast_p50_ms"] = p50;
    state.counters["fast_p99_ms"] = p99;
    state.counters["slow_req_per_s"] = slowRate;
    unlink(conf.c_str());
}
BENCHMARK(BM_FastPageLatency_With128SlowPages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
