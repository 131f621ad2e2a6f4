/*
 * Tests the building of URLs and the GET requests made from them, the latter against an HTTP
 * server started on the local machine for each test. getResponse reports failure by returning no
 * value and writing log lines, so the tests count captured lines to tell a retry from a final
 * error. Failed name lookups and TLS handshakes are retried up to options.attempts; bad statuses,
 * timeouts and malformed URLs end after one try. getJSON builds on getResponse and turns the
 * members of an object into text.
 */
#include "utils/MyURIBuilder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/LogCapture.h"

namespace norvane::utils {
namespace {

using Clock = std::chrono::steady_clock;

TEST(MyURIBuilderTest, ParametersAndFormEncoding) {
    const MyURIBuilder a("/a");
    // addParameter returns a new builder and leaves its source unchanged, so the result must be
    // used. The first parameter is joined with ?, later ones with &.
    const MyURIBuilder b = a.addParameter("x", std::string("y"));
    EXPECT_EQ(b.toString(), "/a?x=y");
    EXPECT_EQ(b.addParameter("z", std::string("1 2")).toString(), "/a?x=y&z=1+2");
    EXPECT_EQ(a.toString(), "/a");

    struct Case {
        std::optional<std::string> value;
        // When set, the value is inserted as it stands, so the caller must have encoded it;
        // otherwise %41 is encoded again and becomes %2541.
        bool raw;
        const char* url;
    };
    // Form encoding leaves letters, digits and * . - _ alone, but encodes ~, which general URL
    // encoding would keep. A missing value is sent as the word null, distinct from an empty one.
    const Case cases[] = {
        {"\xC3\xA4", false, "/p?v=%C3%A4"},
        {"+", false, "/p?v=%2B"},
        {"~", false, "/p?v=%7E"},
        {"*.-_aZ09", false, "/p?v=*.-_aZ09"},
        {"a/b?c&d=e", false, "/p?v=a%2Fb%3Fc%26d%3De"},
        {"%41", true, "/p?v=%41"},
        {"%41", false, "/p?v=%2541"},
        {std::nullopt, false, "/p?v=null"},
        {std::nullopt, true, "/p?v=null"},
        {"", false, "/p?v="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MyURIBuilder("/p").addParameter("v", c.value, c.raw).toString(), c.url)
            << c.value.value_or("(missing)");

    const std::vector<uint8_t> bytes = {0xFF, 0x00, 0x20, 0x41};
    // The name is not encoded, so its space stays; callers must pass names fit for a URL. Byte
    // values are encoded one by one: ff and 00 as escapes, 20 as +, 41 as A.
    EXPECT_EQ(MyURIBuilder("/p?q=1").addParameter("n a", bytes).toString(), "/p?q=1&n a=%FF%00+A");
    // Unlike addParameter, urlencode passes a missing value through and does not turn it into
    // null.
    EXPECT_EQ(MyURIBuilder::urlencode(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(MyURIBuilder::urlencode(std::optional<std::string>("a b")), "a+b");
}

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on server threads while the test reads these strings, so both sides
            // take the lock.
            std::lock_guard<std::mutex> g(lock_);
            userAgent_ =
                req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "(none)";
            accept_ = req.get_header_value("Accept");
            res.set_content("hello \xE2\x82\xAC", "text/plain; charset=UTF-8");
        });
        server_.Get("/latin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xE9", "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/ok");
        });
        server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++hits404_;
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get("/nocontent",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"s":"x","n":5,"d":2.5,"b":true,"z":null,"o":{"a":1},"a":[1,"x"]})",
                            "application/json");
        });
        server_.Get("/jsonarray", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[1,2]", "application/json");
        });
        server_.Get("/jsonempty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            const auto end = Clock::now() + std::chrono::seconds(10);
            // Watches the flag so that TearDown need not wait the full ten seconds for this
            // handler.
            while (!stopping_ && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content("late", "text/plain");
        });
        // Binding comes before the thread starts, so the port is known at once and no fixed number
        // can clash with another process.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests; a test that ended sooner could also call stop
        // before listening had begun.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Debug lines must reach the capture, as the retry messages are logged at that level.
        log2::Log::setDisplayPriority(log2::Log::VERBOSE);
    }
    void TearDown() override {
        // Set before stop so that a stalled handler can finish; the join then waits for the
        // listening thread before the members are destroyed.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    MyURIBuilder builder(const std::string& full) const {
        MyURIBuilder b(full);
        // Short limits keep the failure tests quick. The read limit of one second is what ends the
        // request to /stall.
        b.options.connectTimeoutMillis = 2000;
        b.options.readTimeoutMillis = 1000;
        // Names resolve through DNS over HTTPS at this loopback server, which speaks no TLS:
        // every lookup fails here and no query leaves the machine.
        b.options.dnsOverHttpsUrl = "https://127.0.0.1:" + std::to_string(port_) + "/dns-query";
        return b;
    }
    // Counts lines that contain the text. Some callers include the line break in it, which makes
    // the match reach the end of the line.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : cap_.lines())
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }

    // Declared first and so destroyed last, after the server and its thread.
    testsupport::FixedTimeLogCapture cap_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> hits404_{0};
    std::mutex lock_;
    std::string userAgent_, accept_;
};

TEST_F(HttpGetTest, SuccessfulBodyAndHeaders) {
    MyURIBuilder b = builder(url("/ok"));
    b.userAgent = "norvane-test/1";
    EXPECT_EQ(b.getResponse(), "hello \xE2\x82\xAC");
    {
        std::lock_guard<std::mutex> g(lock_);
        EXPECT_EQ(userAgent_, "norvane-test/1");
        EXPECT_EQ(accept_, "text/json");
    }
    const MyURIBuilder derived = b.addParameter("k", std::string("v"));
    // A builder made by addParameter does not take over the user agent; it has to be set again on
    // the result.
    EXPECT_FALSE(derived.userAgent.has_value());
    EXPECT_EQ(derived.getResponse(), "hello \xE2\x82\xAC");
    {
        std::lock_guard<std::mutex> g(lock_);
        EXPECT_NE(userAgent_, "norvane-test/1");
    }
    // Successful requests must write no log lines, which also shows that neither call was retried.
    EXPECT_TRUE(cap_.lines().empty());
}

TEST_F(HttpGetTest, BodyWithoutCharsetIsLatin1AndRedirectIsFollowed) {
    // Without a charset the body is read as Latin-1, so the byte e9 becomes the two UTF-8 bytes c3
    // a9.
    EXPECT_EQ(builder(url("/latin")).getResponse(), "caf\xC3\xA9");
    EXPECT_EQ(builder(url("/redirect")).getResponse(), "hello \xE2\x82\xAC");
}

TEST_F(HttpGetTest, NotFoundGivesMissingAfterOneAttempt) {
    EXPECT_EQ(builder(url("/missing")).getResponse(), std::nullopt);
    // Counted at the server, so a silent second request would be noticed even if it left no log
    // line.
    EXPECT_EQ(hits404_.load(), 1);
    EXPECT_EQ(count("ERRR:MyURIBuilder An error occurred\n"), 1u);
    EXPECT_EQ(count("Unexpected response status: 404"), 1u);
    EXPECT_EQ(count("retrying"), 0u);
}

TEST_F(HttpGetTest, NoContentGivesMissingWithoutLogLine) {
    EXPECT_EQ(builder(url("/nocontent")).getResponse(), std::nullopt);
    EXPECT_TRUE(cap_.lines().empty());
}

TEST_F(HttpGetTest, StalledReplyTimesOut) {
    const auto t0 = Clock::now();
    EXPECT_EQ(builder(url("/stall")).getResponse(), std::nullopt);
    // The handler holds its reply for ten seconds, so a return within eight proves that the client
    // gave up by itself.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
    EXPECT_EQ(count("ERRR:MyURIBuilder An error occurred\n"), 1u);
    EXPECT_EQ(count("retrying"), 0u);
}

TEST_F(HttpGetTest, UnknownHostIsRetriedUpToTheAttemptCount) {
    MyURIBuilder b = builder("http://no-such-host.invalid/x");
    b.options.attempts = 3;
    EXPECT_EQ(b.getResponse(), std::nullopt);
    EXPECT_EQ(count("DEBG:MyURIBuilder Unknown Host Exception\n"), 3u);
    // Three attempts leave two retries: the message is written between attempts and not after the
    // last one. No error line follows, though the result is missing.
    EXPECT_EQ(count("DEBG:MyURIBuilder    retrying\n"), 2u);
    EXPECT_EQ(count("ERRR:"), 0u);
}

TEST_F(HttpGetTest, FailedTlsHandshakeIsRetried) {
    // The port answers in plain HTTP, so the handshake fails after a successful connection, which
    // is a different path from a failed lookup.
    MyURIBuilder b = builder("https://127.0.0.1:" + std::to_string(port_) + "/ok");
    b.options.attempts = 2;
    EXPECT_EQ(b.getResponse(), std::nullopt);
    EXPECT_EQ(count("DEBG:MyURIBuilder SSL Handshake Exception\n"), 2u);
    EXPECT_EQ(count("DEBG:MyURIBuilder    retrying\n"), 1u);
}

TEST_F(HttpGetTest, MalformedUrlIsNotRetried) {
    MyURIBuilder b = builder("ht!tp://127.0.0.1/");
    EXPECT_EQ(b.getResponse(), std::nullopt);
    EXPECT_EQ(count("ERRR:MyURIBuilder An error occurred\n"), 1u);
    EXPECT_EQ(count("retrying"), 0u);
}

TEST_F(HttpGetTest, JsonMembersAsText) {
    const auto map = builder(url("/json")).getJSON();
    // Strings appear without quotes, while other members appear as compact JSON text. The text
    // null can therefore stem from a JSON null or from a string with that content.
    const std::unordered_map<std::string, std::string> expected = {
        {"s", "x"},    {"n", "5"},          {"d", "2.5"},       {"b", "true"},
        {"z", "null"}, {"o", R"({"a":1})"}, {"a", R"([1,"x"])"}};
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(builder(url("/jsonempty")).getJSON().empty());
    // A failed request gives an empty map, the same as an empty object, so a caller can't tell the
    // two apart by the result.
    EXPECT_TRUE(builder(url("/missing")).getJSON().empty());
    // A body that arrives but is not a JSON object throws instead: here an array, and below a text
    // that is not JSON at all.
    EXPECT_THROW(builder(url("/jsonarray")).getJSON(), nlohmann::json::exception);
    EXPECT_THROW(builder(url("/ok")).getJSON(), nlohmann::json::exception);
}

}  // namespace
}  // namespace norvane::utils
