#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"
#include "commons/qvClock.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::httpcontainer;

// Answers with what the container read: parameters in order, session state, cookies.
void echo(fwHttpRequest& req, fwHttpResponse& res) {
    fwBrowserLink link(&req, &res, false, "echo");
    std::string out;
    for (const auto& item : link.getRequestBuffer().items()) {
        out += item.gName + "=";
        for (const auto& v : *item.gValues)
            out += "[" + v + "]";
        out += ";";
    }
    out += link.getSession()->isNew() ? " new" : " joined";
    if (auto enc = req.getParameterValues("latin1")) {
        res.setCharacterEncoding("ISO-8859-1");
        out += " \xC3\xA9\xE2\x82\xAC";
    }
    link.print(out);
}

class HttpContainer : public ::testing::Test {
protected:
    void SetUp() override {
        fwHttpServerOptions o;
        o.maxBodyBytes = 16384;
        o.threads = 4;
        server = std::make_unique<fwHttpServer>(o, echo);
        port = server->start();
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server->stop(); }
    httplib::Client client() { return httplib::Client("127.0.0.1", port); }

    std::unique_ptr<fwHttpServer> server;
    int port = -1;
};

std::string cookieOf(const httplib::Result& r) {
    std::string sc = r->get_header_value("Set-Cookie");
    return sc.substr(0, sc.find(';'));
}

TEST_F(HttpContainer, ParametersKeepTheirOrderQueryFirst) {
    auto c = client();
    auto r = c.Post("/fw?z=1&a=%C3%A9&z=2", "b=x&z=3&a=+", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(r->body, "z=[1][2][3];a=[\xC3\xA9][ ];b=[x]; new");
    // Other bodies are not read as parameters.
    r = c.Post("/fw?q=1", "b=x", "text/plain");
    EXPECT_EQ(r->body, "q=[1]; new");
}

TEST_F(HttpContainer, BodiesUpToTheCap) {
    auto c = client();
    std::string big = "v=" + std::string(9000, 'x');
    auto r = c.Post("/fw", big, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.substr(0, 4), "v=[x");
    EXPECT_EQ(r->body.size(), 9000 + 9);
    r = c.Post("/fw", "v=" + std::string(20000, 'x'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
}

TEST_F(HttpContainer, SessionCookieIsOursAndComesBack) {
    auto c = client();
    auto first = c.Get("/fw");
    ASSERT_TRUE(first);
    std::string sc = first->get_header_value("Set-Cookie");
    EXPECT_TRUE(sc.ends_with("; Path=/; HttpOnly; SameSite=Lax")) << sc;
    std::string cookie = cookieOf(first);
    EXPECT_EQ(cookie.size(), std::string("FWSESSIONID=").size() + 32);
    auto again = c.Get("/fw", {{"Cookie", "x=1; " + cookie}});
    EXPECT_TRUE(again->body.ends_with(" joined")) << again->body;
    EXPECT_FALSE(again->has_header("Set-Cookie"));
    // An id the server did not make is never taken.
    auto forged = c.Get("/fw", {{"Cookie", "FWSESSIONID=0123456789abcdef0123456789abcdef"}});
    EXPECT_TRUE(forged->body.ends_with(" new"));
    EXPECT_NE(cookieOf(forged), "FWSESSIONID=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(server->sessions().size(), 2u);
}

TEST_F(HttpContainer, WriterEncodesTheChosenCharset) {
    auto c = client();
    auto r = c.Get("/fw?latin1=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=ISO-8859-1");
    EXPECT_TRUE(r->body.ends_with(" \xE9?")) << r->body;
}

TEST(fwSessionManager, IdleExpiryAndCap) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwSessionManager m(1000, 2, clock);
    auto a = m.create();
    clock->advance(10);
    auto b = m.create();
    EXPECT_NE(a->getId(), b->getId());
    EXPECT_EQ(m.find(a->getId()), a);
    EXPECT_FALSE(a->isNew());
    EXPECT_TRUE(b->isNew());
    clock->advance(10);
    auto c = m.create();  // full: b has been idle longest
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.find(b->getId()), nullptr);
    clock->advance(1000);
    EXPECT_EQ(m.find(a->getId()), nullptr);
    EXPECT_EQ(m.find("nope"), nullptr);
}

TEST(fwSessionManager, OnlySessionsNeverJoinedAreGivenUpForRoom) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwSessionManager m(1000, 3, clock);
    auto a = m.create();
    auto b = m.create();
    ASSERT_EQ(m.find(a->getId()), a);
    ASSERT_EQ(m.find(b->getId()), b);
    std::string lastFresh;
    for (int i = 0; i < 50; ++i) {
        clock->advance(1);
        lastFresh = m.create()->getId();
    }
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.find(a->getId()), a);
    EXPECT_EQ(m.find(b->getId()), b);
    // The table is full of joined live sessions: a new one is kept nowhere.
    ASSERT_NE(m.find(lastFresh), nullptr);
    auto transient = m.create();
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.find(transient->getId()), nullptr);
    EXPECT_EQ(m.renew(*transient), transient->getId());
    // Renewing keeps a joined session joined; expired joined sessions make room again.
    const std::string oldA = a->getId();
    const std::string newA = m.renew(*a);
    EXPECT_EQ(m.find(oldA), nullptr);
    EXPECT_EQ(m.find(newA), a);
    clock->advance(1000);
    auto later = m.create();
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.find(later->getId()), later);
}

// Requests of one session store, replace, read and remove attributes side by side: a read
// gives a value some request stored, whole.
TEST(fwHttpSession, AttributesUnderConcurrentRequests) {
    fwHttpSession session("s");
    std::vector<std::thread> requests;
    std::atomic<int> torn{0};
    for (int t = 0; t < 8; ++t) {
        requests.emplace_back([&, t] {
            const std::string own = "own" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                session.setAttribute("shared", std::string(16, static_cast<char>('a' + t)));
                session.setAttribute(own, i);
                std::any shared = session.getAttribute("shared");
                const auto& text = std::any_cast<const std::string&>(shared);
                if (text.size() != 16 || text.find_first_not_of(text[0]) != std::string::npos)
                    ++torn;
                if (std::any_cast<int>(session.getAttribute(own)) != i)
                    ++torn;
                if (i % 100 == 0)
                    session.removeAttribute(own);
                (void)session.getAttribute("never");
            }
        });
    }
    for (auto& r : requests)
        r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(session.getAttribute("shared").has_value());
    session.removeAttribute("shared");
    EXPECT_FALSE(session.getAttribute("shared").has_value());
}

// A signed-in user stays signed in while a client without cookies sends request after request.
TEST(fwHttpServer, CookielessFloodEndsNoSessionInUse) {
    fwHttpServerOptions o;
    o.threads = 8;
    o.maxSessions = 64;
    fwHttpServer server(o, [](fwHttpRequest& req, fwHttpResponse& res) {
        fwBrowserLink link(&req, &res, false, "flood");
        if (req.getPath() == "/login")
            link.setSessionAttribute("user", std::string("sam"));
        std::any user = link.getSessionAttribute("user");
        link.print(user.has_value() ? std::any_cast<std::string>(user) : std::string("nobody"));
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    httplib::Client signedIn("127.0.0.1", port);
    std::string cookie = cookieOf(signedIn.Get("/login"));
    auto r = signedIn.Get("/whoami", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->body, "sam");

    std::atomic<size_t> largest{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            for (int i = 0; i < 25000; ++i) {
                auto f = c.Get("/flood");
                ASSERT_TRUE(f);
                ASSERT_EQ(f->body, "nobody");
                if (i % 1000 == 0) {
                    size_t n = server.sessions().size();
                    size_t seen = largest.load();
                    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
                    }
                }
            }
        });
    }
    for (auto& t : flood)
        t.join();
    EXPECT_LE(largest.load(), 64u);
    EXPECT_LE(server.sessions().size(), 64u);
    r = signedIn.Get("/whoami", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "sam");
    server.stop();
}

TEST(fwHttpServer, FastPageDoesNotWaitBehindSlowOnes) {
    std::atomic<int> slowRunning{0};
    std::atomic<int> slowDone{0};
    fwHttpServerOptions o;
    o.threads = 2;
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() == "/slow") {
            ++slowRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ++slowDone;
        }
        res.getWriter().write("ok");
    });
    int port = server.start();
    ASSERT_GT(port, 0);
    std::vector<std::thread> slow;
    for (int i = 0; i < 4; ++i) {
        slow.emplace_back([port] {
            httplib::Client c("127.0.0.1", port);
            (void)c.Get("/slow");
        });
    }
    while (slowRunning.load() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/fast");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    // All four slow requests were running at once on a pool of two ready workers.
    EXPECT_EQ(slowRunning.load(), 4);
    EXPECT_EQ(slowDone.load(), 0);
    for (auto& t : slow)
        t.join();
    server.stop();
}

}  // namespace
