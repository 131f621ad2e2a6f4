/*
 * Checks HTTP fetching and IPv4 handling without leaving the machine. The HTTP tests start small
 * servers on loopback ports, fetch from them through the throwing call or its error-holder
 * variant, and compare bodies, error prefixes and captured debug lines. The servers run on their
 * own threads, which their destructors stop and join. The address tests are plain tables with no
 * network traffic. Debug output is a process-wide setting, so the test that turns it on turns it
 * off again.
 */
#include "commons/qorvelComn_Net.h"
#include "support/Loopback.h"

#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::ByRefString;
using qorvel::commons::qorvelSettings;
using qorvel::commons::StringList;

namespace {

// Repeats a to z, so a lost or swapped block shows up in the content: 1024 leaves 10 when divided
// by 26, so dropping one block of that size would shift the later letters by ten places.
std::string bodyOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// A loopback server with the routes the cases need.
class LoopbackServer {
public:
    // Routes are added before the listening thread starts. The port is bound in the constructor,
    // so base() is valid as soon as the object exists.
    LoopbackServer() {
        server_.Get("/body", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bodyOf(5000), "application/octet-stream");
        });
        server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
            // The address is built when a request arrives, not when the route is added, because
            // the port is still 0 at that point.
            res.set_redirect(base() + "/body", 302);
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            // The word "secret" in the error bodies lets the tests detect server content leaking
            // into an error text.
            res.set_content("secret 404 body", "text/plain");
        });
        server_.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 410;
            res.set_content("secret 410 body", "text/plain");
        });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("secret 500 body", "text/plain");
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // Sends headers but no body, so a client with a short timeout gives up while reading.
            // Returning false ends the response, after 20 seconds at the latest.
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink&) {
                std::unique_lock<std::mutex> lock(lock_);
                released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
                return false;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        {
            // A stalled handler must be let go before the server stops and its thread is joined;
            // otherwise the destructor could hang for the rest of the 20 seconds.
            std::lock_guard<std::mutex> g(lock_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
};

// Answers one connection with fixed bytes, whatever was asked, then closes it.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-filling leaves the port at 0, which asks the system for a free one; getsockname
        // then reads back which port it gave.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The socket is already listening, so a client may connect before this thread reaches
        // accept.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // The request is read before replying, because closing a socket with unread input can
            // reset the connection and cost the client the reply. MSG_NOSIGNAL turns a vanished
            // client into a failed send instead of a signal that would end the process.
            char request[4096];
            (void)::recv(c, request, sizeof request, 0);
            (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~RawReplyServer() {
        ::shutdown(fd_, SHUT_RDWR);  // wakes an accept that nobody answered
        // The descriptor is closed after the join, so the thread cannot call accept on a number
        // that has been reused.
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(HttpGet, BodyChunksRedirectsAndDebugLines) {
    qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture capture;
    qorvelSettings::current().gShowDebugMessages = true;
    LoopbackServer server;
    // The arguments after the address are the block size and the timeout in milliseconds; 5000
    // bytes do not divide evenly by 1024, so the last block is a partial one.
    qorvel::commons::qvBString body = qc::getHtmlForHttpGet(server.base() + "/body", 1024, 5000);
    EXPECT_EQ(body.getContentLength(), 5000);
    EXPECT_EQ(body.asString(), bodyOf(5000));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_EQ(lines[0], std::string(norvane::testsupport::kFixedStamp) +
                            " DEBUG:HTTP Response code is 200, message is OK");
    // The duration varies from run to run, so just the text around it is compared.
    EXPECT_EQ(lines[1].rfind(
                  std::string(norvane::testsupport::kFixedStamp) + " DEBUG:HTTP Call took ", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), " MS");

    capture.clear();
    // The extreme settings, one byte per block and a timeout of 0, must still deliver the whole
    // body. The redirect is followed without a line of its own: the log shows the final 200 and
    // the duration.
    body = qc::getHtmlForHttpGet(server.base() + "/redirect", 1, 0);
    EXPECT_EQ(body.asString(), bodyOf(5000));
    lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_EQ(lines[0], std::string(norvane::testsupport::kFixedStamp) +
                            " DEBUG:HTTP Response code is 200, message is OK");
    qorvelSettings::current().gShowDebugMessages = false;
}

TEST(HttpGet, FailuresAndTheirPrefixes) {
    qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture capture;
    LoopbackServer server;
    // The reply has no HTTP status line, so it must be reported as a protocol error and not as a
    // failed connection.
    RawReplyServer noStatusLine("no status line here\r\n\r\nbody");
    struct Case {
        std::string url;
        int32_t timeout;
        const char* prefix;
    };
    // Error statuses, a stalled body and a refused connection share the "IO Exception:" prefix.
    // Endless redirects and a garbled reply are protocol errors, and addresses that cannot be
    // parsed or have an unknown scheme are malformed. A file address is well formed but is no HTTP
    // call, so it lands under "unknown error:", as does a negative timeout.
    const Case cases[] = {
        {server.base() + "/missing", 5000, "IO Exception:"},
        {server.base() + "/gone", 5000, "IO Exception:"},
        {server.base() + "/broken", 5000, "IO Exception:"},
        {server.base() + "/loop", 5000, "Protocol Error:"},
        {noStatusLine.url(), 5000, "Protocol Error:"},
        {server.base() + "/stall", 200, "IO Exception:"},
        {"http://127.0.0.1:" + std::to_string(norvane::testsupport::freeLoopbackPort()) + "/x",
         5000, "IO Exception:"},
        {"file:///etc/hostname", 5000, "unknown error:"},
        {"nonsense", 5000, "Malformed URL:"},
        {"gopherx://127.0.0.1/", 5000, "Malformed URL:"},
        {"http://[::1/", 5000, "Malformed URL:"},
        {server.base() + "/body", -1, "unknown error:"},
    };
    for (const Case& c : cases) {
        ByRefString error;
        auto result = qc::getHtmlForHttpGet_Safe(c.url, 1024, c.timeout, error);
        EXPECT_FALSE(result.has_value()) << c.url;
        // Fatal on purpose, since the next lines dereference the value.
        ASSERT_TRUE(error.value.has_value());
        EXPECT_EQ(error.value->rfind(c.prefix, 0), 0u) << c.url << " gave " << *error.value;
        EXPECT_EQ(error.value->find("secret"), std::string::npos) << *error.value;
    }
    ByRefString error;
    qc::getHtmlForHttpGet_Safe(server.base() + "/missing", 1024, 5000, error);
    // The text after the prefix is the requested address, with nothing from the 404 page.
    EXPECT_EQ(*error.value, "IO Exception:" + server.base() + "/missing");
    // The throwing call has its own exception type for a 410, which the error-holder variant folds
    // into "IO Exception:".
    EXPECT_THROW(qc::getHtmlForHttpGet(server.base() + "/gone", 1024, 0),
                 qc::HttpNotFoundException);
    // A block size of 0 is rejected even though the address is good.
    EXPECT_THROW(qc::getHtmlForHttpGet(server.base() + "/body", 0, 0), std::invalid_argument);
    // Success leaves the holder alone.
    ByRefString untouched;
    untouched.value = "before";
    EXPECT_TRUE(
        qc::getHtmlForHttpGet_Safe(server.base() + "/body", 4096, 5000, untouched).has_value());
    EXPECT_EQ(*untouched.value, "before");
    // With debug messages off, neither the failures nor the success may print anything.
    EXPECT_EQ(capture.text(), "");
}

TEST(IPv4, TextAndNumbers) {
    struct Case {
        std::optional<std::string> text;
        int64_t value;
    };
    const Case cases[] = {
        {" 10.0.0.1 ", 167772161},
        {"0.0.0.0", 0},
        {"255.255.255.255", 4294967295LL},
        {"256.0.0.1", 4294967297LL},
        {"-1.0.0.0", -16777216},
        {"1.2.3", -1},
        {"1.2.3.4.5", -1},
        {"a.b.c.d", -1},
        {"", -1},
        {std::nullopt, -1},
        {"0.0.0.-1", -1},
        {"1..2.3", -1},
        {"+1.0.0.0", 16777216},
        {"1.2.3.99999999999999999999", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qc::convertIPStringToLong(c.text), c.value) << (c.text ? *c.text : "absent");
    EXPECT_EQ(qc::convertLongToIPString(167772161), "10.0.0.1");
    // The way back uses the low 32 bits: 4294967297 - 4294967296 leaves 1, and -1 has all 32 bits
    // set. A value from an oversized part therefore does not return to its original text.
    EXPECT_EQ(qc::convertLongToIPString(4294967297LL), "0.0.0.1");
    EXPECT_EQ(qc::convertLongToIPString(-1), "255.255.255.255");
}

TEST(IPv4, AllowListsAndReports) {
    struct Case {
        std::vector<std::optional<std::string>> list;
        std::optional<std::string> address;
        bool allowed;
        std::vector<std::string> report;
    };
    const Case cases[] = {
        {{"10.0.0.1"}, "10.0.0.1", true, {}},
        {{"10.0.0.0 - 10.0.0.255"}, "10.0.0.77", true, {}},
        {{"10.0.0.0-10.0.0.76"}, "10.0.0.77", false, {}},
        {{"*"}, "192.0.2.9", true, {}},
        {{"x.y", "*"}, "1.2.3.4", true, {"IP Conversion Error: Line 0: IP address x.y"}},
        {{"1.2.3.4", "bad"}, "1.2.3.4", true, {}},
        {{" ", std::nullopt, "bad - 1.1.1.1", "2.2.2.2"},
         "3.3.3.3",
         false,
         {"IP Conversion Error: Line 2: IP address bad - 1.1.1.1"}},
        {{"*"}, "localhost", false, {"User IP Error: IP address localhost"}},
        {{"*"}, " junk ", false, {"User IP Error: IP address  junk "}},
        {{"*"}, std::nullopt, false, {"User IP Error: IP address null"}},
        {{}, "1.2.3.4", false, {}},
    };
    for (const Case& c : cases) {
        // New lists for each case, so messages from one row cannot show up in the next.
        StringList list, report;
        for (const auto& e : c.list)
            list.add(e);
        EXPECT_EQ(qc::isIPPresentInRangedList(list, c.address, report), c.allowed)
            << (c.address ? *c.address : "null");
        // Must stop the test on a mismatch, because the loop below reads the report by the
        // expected index.
        ASSERT_EQ(report.count(), static_cast<int32_t>(c.report.size()));
        for (size_t i = 0; i < c.report.size(); ++i)
            EXPECT_EQ(report.item(static_cast<int32_t>(i)), c.report[i]);
    }
}
