// The web container under load, measured with wrk against the demonstration application:
// - a page of twenty controls served by fwdemo, beside a bare cpp-httplib handler that
//   returns the same bytes (requests per second, wrk -c32, medians of five alternating 4 s
//   rounds each);
// - a fast page's latency percentiles while twice the pool's size of slow pages are running;
// - the whole application on a private PostgreSQL server: both control pages and the
//   database pager page beside bare handlers (wrk -c32 -d10s), with the load average;
// - both control pages in one session and over 32, optionally beside an earlier build of the
//   demo (NV_FWDEMO_EARLIER) in the same alternating rounds.
// Every page is also served by a bare handler on the framework's own container (its pool size
// and keep-alive settings, the same bytes): own_container_req_per_s, and adapter_share_of_own.
// Each benchmark runs once; the figures are counters.
#include "commons/fw/httpcontainer/fwHttpServer.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <signal.h>
#include <sys/stat.h>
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

// The demo's pool (WebServerThreads) and the bare handler's: one size for both peers.
constexpr int kPoolThreads = 64;

// fwdemo started on a free port, stopped with SIGTERM.
class Demo {
public:
    explicit Demo(const std::string& conf, const char* program = FWDEMO_PATH) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(program, program, "--bind", "127.0.0.1", "--port", "0", "--conf", conf.c_str(),
                  static_cast<char*>(nullptr));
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
        // The rest of its output (diagnostic lines) is read and dropped: a closed pipe would
        // end the server with SIGPIPE at its next line.
        drain_ = std::thread([out] {
            char buf[4096];
            while (fread(buf, 1, sizeof buf, out) > 0) {
            }
            fclose(out);
        });
    }
    ~Demo() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        drain_.join();
    }
    const std::string& url() const { return url_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::string url_;
    int port_ = 0;
};

// The settings file of one demo run (holds a database password: this user's only).
std::string writeConf(const std::string& extraLines) {
    std::string path = "/tmp/fw_http_bench_" + std::to_string(getpid()) + ".conf";
    const mode_t old = umask(077);
    FILE* f = fopen(path.c_str(), "w");
    umask(old);
    fputs(("WebServerThreads=" + std::to_string(kPoolThreads) + "\n").c_str(), f);
    fputs(extraLines.c_str(), f);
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

// cookie: one session for every request; or a wrk script that picks the session per request.
std::string wrk(int connections, int seconds, const std::string& url, const std::string& cookie,
                bool latency, const std::string& script = std::string()) {
    const int threads = connections < 4 ? connections : 4;
    return run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
               std::to_string(seconds) + "s" + (latency ? " --latency" : "") +
               (script.empty() ? " -H 'Cookie: " + cookie + "'" : " -s " + script) + " '" + url +
               "' 2>&1");
}

// A wrk script sending each request with the next of the sessions' cookies, as that many
// browsers would.
std::string sessionsScript(int port, const std::string& path, int sessions,
                           const std::string& suffix = std::string()) {
    const std::string file = "/tmp/fw_http_bench_" + std::to_string(getpid()) + suffix + ".lua";
    std::string lua = "local cookies = {";
    for (int i = 0; i < sessions; ++i) {
        lua += '"';
        lua += sessionCookie(port, path);
        lua += "\",";
    }
    lua +=
        "}\nlocal n = 0\nrequest = function()\n  n = n + 1\n"
        "  return wrk.format(nil, nil, {[\"Cookie\"] = cookies[n % #cookies + 1]})\nend\n";
    FILE* f = fopen(file.c_str(), "w");
    fputs(lua.c_str(), f);
    fclose(f);
    return file;
}

struct PeerFigures {
    double pageBytes = 0, adapter = 0, bare = 0, earlier = 0, own = 0;
};

// One page of the demo against a bare cpp-httplib handler returning the page's bytes:
// alternating rounds, medians, so that both peers see the same load of a shared machine.
// sessions: 1, every request of one session; more, each request of the next of that many.
// earlier: another build of the demo, served in the same alternating rounds (its own session
// cookies).
PeerFigures pageVsBareHttplib(const Demo& demo, const std::string& page, int rounds, int seconds,
                              int sessions = 1, const Demo* earlier = nullptr) {
    std::string cookie = sessionCookie(demo.port(), "/" + page);
    const std::string script =
        sessions > 1 ? sessionsScript(demo.port(), "/" + page, sessions) : std::string();
    const std::string earlierCookie =
        earlier ? sessionCookie(earlier->port(), "/" + page) : std::string();
    const std::string earlierScript =
        earlier && sessions > 1 ? sessionsScript(earlier->port(), "/" + page, sessions, ".earlier")
                                : std::string();
    httplib::Client c("127.0.0.1", demo.port());
    auto first = c.Get(("/" + page).c_str(), {{"Cookie", cookie}});
    const std::string bytes = first ? first->body : "";

    // A fair peer: the container's pool size and keep-alive settings (cpp-httplib's own pool
    // would be the core count less one, and each kept-alive connection holds a worker).
    httplib::Server bare;
    bare.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
    bare.set_keep_alive_max_count(100);
    bare.set_tcp_nodelay(true);
    bare.Get("/fw", [&bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "text/html; charset=UTF-8");
    });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread t([&] { bare.listen_after_bind(); });
    // The same bytes from a bare handler on the framework's own container.
    namespace hc = qorvel::fw::httpcontainer;
    hc::fwHttpServerOptions ownOptions;
    ownOptions.threads = kPoolThreads;
    hc::fwHttpServer own(ownOptions, [&bytes](hc::fwHttpRequest&, hc::fwHttpResponse& res) {
        res.setContentType("text/html");
        res.setCharacterEncoding("UTF-8");
        res.getWriter().write(bytes);
    });
    const int ownPort = own.start();
    if (ownPort < 0)
        throw std::runtime_error("the own container did not start");
    const std::string ownUrl = "http://127.0.0.1:" + std::to_string(ownPort) + "/" + page;

    std::vector<double> adapterRounds, plainRounds, earlierRounds, ownRounds;
    const std::string bareUrl = "http://127.0.0.1:" + std::to_string(barePort) + "/" + page;
    for (int round = 0; round < rounds; ++round) {
        adapterRounds.push_back(
            requestsPerSecond(wrk(32, seconds, demo.url() + page, cookie, false, script)));
        plainRounds.push_back(requestsPerSecond(wrk(32, seconds, bareUrl, cookie, false, script)));
        ownRounds.push_back(requestsPerSecond(wrk(32, seconds, ownUrl, cookie, false, script)));
        if (earlier)
            earlierRounds.push_back(requestsPerSecond(
                wrk(32, seconds, earlier->url() + page, earlierCookie, false, earlierScript)));
    }
    for (const std::string& file : {script, earlierScript})
        if (!file.empty())
            unlink(file.c_str());
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    bare.stop();
    t.join();
    own.stop();
    return {static_cast<double>(bytes.size()), median(adapterRounds), median(plainRounds),
            median(earlierRounds), median(ownRounds)};
}

void setPeerCounters(benchmark::State& state, const std::string& prefix, const PeerFigures& f) {
    state.counters[prefix + "page_bytes"] = f.pageBytes;
    state.counters[prefix + "adapter_req_per_s"] = f.adapter;
    state.counters[prefix + "bare_req_per_s"] = f.bare;
    state.counters[prefix + "adapter_share"] = f.bare > 0 ? f.adapter / f.bare : 0;
    state.counters[prefix + "own_container_req_per_s"] = f.own;
    state.counters[prefix + "adapter_share_of_own"] = f.own > 0 ? f.adapter / f.own : 0;
    if (f.earlier > 0) {
        state.counters[prefix + "earlier_req_per_s"] = f.earlier;
        state.counters[prefix + "earlier_share"] = f.bare > 0 ? f.earlier / f.bare : 0;
    }
}

// kControlsPage: the page of every control of the first part; the choosers, links, buttons and
// pager page comes beside it.
void ControlsPageAdapterVsBareHttplib(benchmark::State& state, const char* kControlsPage) {
    std::string conf = writeConf("");
    PeerFigures figures;
    {
        Demo demo(conf);
        for (auto _ : state)
            figures = pageVsBareHttplib(demo, kControlsPage, 5, 4);
    }
    setPeerCounters(state, "", figures);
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

// A private PostgreSQL server of the test scripts (new data directory, free port), removed at
// the end.
class PgServer {
public:
    PgServer() {
        char tmpl[] = "/tmp/fw_http_bench_pg.XXXXXX";
        state_ = mkdtemp(tmpl);
        if (std::system((script() + " start " + state_ + " >/dev/null").c_str()) != 0)
            throw std::runtime_error("PostgreSQL did not start");
        FILE* f = fopen((state_ + "/pg.env").c_str(), "r");
        char line[512];
        while (f && fgets(line, sizeof line, f)) {
            std::string l(line);
            l.erase(l.find_last_not_of("\n") + 1);
            auto eq = l.find('=');
            if (eq != std::string::npos)
                env_.emplace_back(l.substr(0, eq), l.substr(eq + 1));
        }
        if (f)
            fclose(f);
    }
    ~PgServer() {
        (void)std::system((script() + " stop " + state_ + " >/dev/null").c_str());
        rmdir(state_.c_str());
    }
    std::string get(const std::string& key) const {
        for (const auto& [k, v] : env_)
            if (k == key)
                return v;
        return "";
    }
    // The settings lines naming the server.
    std::string confLines() const {
        return "DatabaseType=Postgres\nDBCONNECTIONSTRING=jdbc:postgresql://" + get("NV_PG_HOST") +
               ":" + get("NV_PG_PORT") + "/" + get("NV_PG_DATABASE") +
               "\nDBUSERNAME=" + get("NV_PG_USER") + "\nDBPASSWORD=" + get("NV_PG_PASSWORD") + "\n";
    }

private:
    static std::string script() {
        return std::string(NV_SOURCE_DIR) + "/tests/commons/sqllib/pg_server.sh";
    }
    std::string state_;
    std::vector<std::pair<std::string, std::string>> env_;
};

double loadAverage() {
    double one = -1;
    FILE* f = fopen("/proc/loadavg", "r");
    if (f) {
        if (fscanf(f, "%lf", &one) != 1)
            one = -1;
        fclose(f);
    }
    return one;
}

// Both control pages in one session and over 32, beside a bare handler and, when
// NV_FWDEMO_EARLIER names another build of fwdemo, that build in the same alternating rounds
// (before/after figures of one run on a shared machine). The load average is printed.
void BM_ControlPages_Sessions_vs_BareHttplib(benchmark::State& state) {
    const char* earlierProgram = std::getenv("NV_FWDEMO_EARLIER");
    std::string conf = writeConf("");
    std::vector<std::pair<std::string, PeerFigures>> figures;
    const double loadBefore = loadAverage();
    {
        Demo demo(conf);
        std::unique_ptr<Demo> earlier;
        if (earlierProgram && *earlierProgram)
            earlier = std::make_unique<Demo>(conf, earlierProgram);
        for (auto _ : state) {
            for (const char* page : {"DemoWidgetsPage", "DemoControls2Page"}) {
                for (int sessions : {1, 32}) {
                    figures.emplace_back(std::string(page) + (sessions > 1 ? "_32sessions_" : "_"),
                                         pageVsBareHttplib(demo, std::string("fw?to=") + page, 5, 4,
                                                           sessions, earlier.get()));
                }
            }
        }
    }
    for (const auto& [prefix, f] : figures)
        setPeerCounters(state, prefix, f);
    state.counters["load_avg_1min_before"] = loadBefore;
    state.counters["load_avg_1min_after"] = loadAverage();
    unlink(conf.c_str());
}
BENCHMARK(BM_ControlPages_Sessions_vs_BareHttplib)->Iterations(1)->Unit(benchmark::kSecond);

// The whole demonstration application on its PostgreSQL server (tables made at start-up, the
// database pager page served): both control pages and the database pager page against bare
// handlers, wrk -c32 -d10s, medians of three alternating rounds (one of the database page);
// all requests in one session, and spread over 32 sessions as 32 browsers would send them.
void BM_WholeApp_ControlPages_vs_BareHttplib(benchmark::State& state) {
    PgServer pg;
    std::string conf = writeConf(pg.confLines());
    PeerFigures widgets, widgetsSessions, controls2, controls2Sessions, pager, pagerSessions;
    const double loadBefore = loadAverage();
    {
        Demo demo(conf);
        // The start-up gate answers 503 until the demo tables are ready.
        httplib::Client c("127.0.0.1", demo.port());
        for (int i = 0; i < 600; ++i) {
            auto r = c.Get("/fw");
            if (r && r->status != 503)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (auto _ : state) {
            widgets = pageVsBareHttplib(demo, "fw?to=DemoWidgetsPage", 3, 10);
            widgetsSessions = pageVsBareHttplib(demo, "fw?to=DemoWidgetsPage", 3, 10, 32);
            controls2 = pageVsBareHttplib(demo, "fw?to=DemoControls2Page", 3, 10);
            controls2Sessions = pageVsBareHttplib(demo, "fw?to=DemoControls2Page", 3, 10, 32);
            pager = pageVsBareHttplib(demo, "fw?to=DemoPgPagerPage", 1, 10);
            pagerSessions = pageVsBareHttplib(demo, "fw?to=DemoPgPagerPage", 1, 10, 32);
        }
    }
    setPeerCounters(state, "widgets_", widgets);
    setPeerCounters(state, "widgets_32sessions_", widgetsSessions);
    setPeerCounters(state, "controls2_", controls2);
    setPeerCounters(state, "controls2_32sessions_", controls2Sessions);
    setPeerCounters(state, "dbpager_", pager);
    setPeerCounters(state, "dbpager_32sessions_", pagerSessions);
    state.counters["load_avg_1min_before"] = loadBefore;
    state.counters["load_avg_1min_after"] = loadAverage();
    unlink(conf.c_str());
}
BENCHMARK(BM_WholeApp_ControlPages_vs_BareHttplib)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FastPageLatency_With128SlowPages(benchmark::State& state) {
    std::string conf = writeConf("");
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
