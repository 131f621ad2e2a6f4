// Background runs against request-thread runs of the same trivial page (whole requests through
// the cpp-httplib container on loopback, one kept-alive client), a caption translation hit
// against a plain vector index, and an upload of 100 empty parts under a 100 MB limit.
#include "commons/fw/fwPage.h"
#include "commons/fw/fwRunnerHandler.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"
#include "commons/fw/multipart/qvFileUploadHandler.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qorvel::fw;

// Prints the same body from doExit, doGenerate and doRegenerate, so runPage can compare each reply
// with one string, whichever of the three the runner calls.
class TrivialPage : public fwPage {
public:
    explicit TrivialPage(bool realThread) : fwPage("TrivialPage", "Trivial") {
        // The two instances in Server share name and title and differ only in this flag.
        gCallFromRealThread = realThread;
    }
    void doExit(fwBrowserLink& link) override { link.print("<p>trivial</p>"); }
    void doGenerate(fwBrowserLink& link) override { link.print("<p>trivial</p>"); }
    void doRegenerate(fwBrowserLink& link) override { link.print("<p>trivial</p>"); }
    bool isPageParamRegeneratable(const std::string&) const override { return true; }
    bool isPageParamWithValueRegeneratable(const std::string&, const std::string&) const override {
        return true;
    }
    void onExit(fwBrowserLink&) override {}
    void onGenerate(fwBrowserLink&) override {}
};

// Holds the HTTP server together with the pages and runner that its handler uses. The handler
// lambda captures this, so a Server must stay at the address where it was built.
struct Server {
    Server() {
        qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
        fwSettings::initByApp(false, std::nullopt);
        httpcontainer::fwHttpServerOptions o;
        o.threads = 4;
        // 1 << 20 is 1,048,576 bytes. The upload benchmark posts about 12 KB (100 parts of 119 or
        // 120 bytes and a 21-byte closing line), far below this cap.
        o.maxBodyBytes = 1 << 20;
        server = std::make_unique<httpcontainer::fwHttpServer>(
            o, [this](httpcontainer::fwHttpRequest& req, httpcontainer::fwHttpResponse& res) {
                if (req.getPath() == "/upload") {
                    fwBrowserLink link(&req, &res, false, "upload");
                    multipart::qvFileUploadFilePartHolder files;
                    multipart::qvFileUploadParamPartHolder params;
                    qorvel::commons::ByRefString error;
                    // The text of the upload result becomes the reply body, which the upload
                    // benchmark compares.
                    res.getWriter().write(multipart::qvFileUploadHandler::handleUploadOnExit(
                                              link, 100 << 20, files, &params, error)
                                              .toString());
                    return;
                }
                // Only the exact path /bg picks the background page; any other path except /upload
                // gets the request-thread page.
                TrivialPage& page = req.getPath() == "/bg" ? background : realThread;
                handler.doExecInNewThread(req, res, false, "TrivialPage", page, false);
            });
        port = server->start();
    }
    // Stops the server while the pages and the runner handler, which its handler works on, still
    // exist.
    ~Server() { server->stop(); }

    TrivialPage background{false};
    TrivialPage realThread{true};
    fwRunnerHandler handler;
    // Declared after the pages and the runner handler, so it is destroyed before them.
    std::unique_ptr<httpcontainer::fwHttpServer> server;
    int port = -1;
};

// The first call builds and starts the server, and later calls return the same one. Callers fetch
// it ahead of their timed loops, so start-up is not measured.
Server& server() {
    static Server s;
    return s;
}

void runPage(benchmark::State& state, const char* path) {
    Server& s = server();
    httplib::Client client("127.0.0.1", s.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // A session of its own, as a browser has.
    auto first = client.Get(path);
    std::string cookie = first ? first->get_header_value("Set-Cookie") : "";
    // Sends back only the name=value part: "id=7; Path=/" gives "id=7". Without a semicolon, find
    // returns npos and substr keeps the whole string.
    httplib::Headers headers{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    for (auto _ : state) {
        auto r = client.Get(path, headers);
        // The result is tested before it is dereferenced, as it is empty when the request failed.
        // SkipWithError does not leave the loop, hence the break.
        if (!r || r->body != "<p>trivial</p>") {
            state.SkipWithError("bad answer");
            break;
        }
    }
}

void BM_PageOnRequestThread(benchmark::State& state) {
    runPage(state, "/rt");
}
void BM_PageInBackground(benchmark::State& state) {
    runPage(state, "/bg");
}
// Wall time is used because the page is rendered on the server's threads, which the CPU time of
// the client thread would not show.
BENCHMARK(BM_PageOnRequestThread)->UseRealTime();
BENCHMARK(BM_PageInBackground)->UseRealTime();

void BM_UploadHundredEmptyParts(benchmark::State& state) {
    Server& s = server();
    httplib::Client client("127.0.0.1", s.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const std::string boundary = "qvBenchBoundary";
    std::string body;
    // Each part has an empty filename and no content: the three line breaks at its end close the
    // last header, end the header block and lead into the next boundary.
    for (int i = 0; i < 100; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" +
                std::to_string(i) +
                "\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n";
    body += "--" + boundary + "--\r\n";
    const std::string type = "multipart/form-data; boundary=" + boundary;
    for (auto _ : state) {
        auto r = client.Post("/upload", body, type.c_str());
        // This text is the expected result: a hundred parts without a filename count as no file at
        // all.
        if (!r || r->body != "FilesNotSpecified") {
            state.SkipWithError("bad answer");
            break;
        }
    }
}
BENCHMARK(BM_UploadHundredEmptyParts)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int32_t kIds = 1000;

void BM_TranslationHit(benchmark::State& state) {
    using vlanguage::EnVLanguage;
    qorvel::commons::StringList lines;
    // Fills the list in pairs, a "~" id line and then its text: "~1", "translated text 1", "~2"
    // and so on up to 1000.
    for (int32_t id = 1; id <= kIds; ++id) {
        std::string idLine = std::to_string(id);
        idLine.insert(idLine.begin(), '~');  // not "~" + ...: GCC 12 warns falsely there
        lines.add(idLine);
        lines.add("translated text " + std::to_string(id));
    }
    EnVLanguage::Arabic.setCache(
        vlanguage::fwVLanguageComn::loadLinesToCache("bench", lines, kIds));
    const std::optional<std::string> english("English text");
    int32_t id = 1;
    for (auto _ : state) {
        auto text = vlanguage::fwVLanguageComn::translateTextForLanguage(
            EnVLanguage::Arabic, id, english, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, 0);
        benchmark::DoNotOptimize(text);
        // Walks the ids 1 to 1000 and starts again at 1, so each lookup asks for an id that was
        // loaded.
        id = id == kIds ? 1 : id + 1;
    }
}
BENCHMARK(BM_TranslationHit);

// The peer: the same texts in a plain vector, copied out by index.
void BM_PlainVectorIndex(benchmark::State& state) {
    // One slot more than kIds because ids start at 1; slot 0 stays empty.
    std::vector<std::optional<std::string>> texts(kIds + 1);
    for (int32_t id = 1; id <= kIds; ++id)
        texts[id] = "translated text " + std::to_string(id);
    // Being volatile, the bound is read again on each pass, so the compiler cannot drop the range
    // check.
    volatile int32_t bound = kIds;
    int32_t id = 1;
    for (auto _ : state) {
        std::optional<std::string> text = id <= bound ? texts[id] : std::nullopt;
        benchmark::DoNotOptimize(text);
        id = id == kIds ? 1 : id + 1;
    }
}
BENCHMARK(BM_PlainVectorIndex);

}  // namespace

BENCHMARK_MAIN();
