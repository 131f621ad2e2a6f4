#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/httpcontainer/fwHttpConnection.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"
#include "commons/qvClock.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The allocator's walks over its arenas, by the name of the thread that made them: no request
// may wait for one.
namespace {
std::mutex gWalksLock;
std::vector<std::string> gWalkers;
void noteWalk() {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> guard(gWalksLock);
    gWalkers.emplace_back(name);
}
size_t walksBy(const std::string& thread) {
    std::lock_guard<std::mutex> guard(gWalksLock);
    return static_cast<size_t>(std::count(gWalkers.begin(), gWalkers.end(), thread));
}
}  // namespace

extern "C" int malloc_trim(size_t pad) {
    noteWalk();
    static const auto next = reinterpret_cast<int (*)(size_t)>(dlsym(RTLD_NEXT, "malloc_trim"));
    return next ? next(pad) : 0;
}

extern "C" struct mallinfo2 mallinfo2() {
    noteWalk();
    static const auto next =
        reinterpret_cast<struct mallinfo2 (*)()>(dlsym(RTLD_NEXT, "mallinfo2"));
    return next ? next() : (struct mallinfo2){};
}

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::httpcontainer;

// Answers with what the container read: parameters in order, session state, cookies.
void echo(fwHttpRequest& req, fwHttpResponse& res) {
    if (req.getPath() == "/upload") {
        // A page whose own limit is far above the container's.
        std::vector<ContainerMultipartPart> parts;
        std::string error;
        auto reader = req.getMultipartReader();
        res.getWriter().write(reader && !reader->readAll(1u << 30, parts, error) ? error : "read");
        return;
    }
    if (req.getPath() == "/origin") {
        res.getWriter().write(req.isOriginAllowed() ? "allowed" : "refused");
        return;
    }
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

// A client on a raw loopback socket (from the given source address), for what cpp-httplib's
// client would not send.
class RawClient {
public:
    // receiveBuffer: the socket's receive room (0: the system's), small for a client that
    // reads slowly.
    explicit RawClient(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        gFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(gFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        EXPECT_EQ(::bind(gFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(::connect(gFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { ::close(gFd); }
    // Closes with a reset (unread bytes dropped), as a client that gives up does.
    void reset() {
        linger l{1, 0};
        ::setsockopt(gFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(gFd);
        gFd = -1;
    }
    [[nodiscard]] int fd() const { return gFd; }
    bool send(std::string_view bytes) {
        return ::send(gFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool readable(int ms) {
        pollfd p{gFd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // One response (head and a Content-Length body); empty when none came within 5 s.
    std::string response() {
        std::string in = std::move(gRest);
        gRest.clear();
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            if (!more(in))
                return in;
        }
        size_t length = 0;
        if (size_t cl = in.find("Content-Length: "); cl != std::string::npos && cl < headEnd)
            length = std::stoul(in.substr(cl + 16));
        while (in.size() < headEnd + 4 + length && more(in)) {
        }
        gRest = in.substr(std::min(in.size(), headEnd + 4 + length));
        return in.substr(0, headEnd + 4 + length);
    }
    // True when the server closed the connection (nothing more arrives but the end).
    bool closedByServer() {
        std::string in = gRest;
        while (more(in)) {
        }
        return gEnded && in.empty();
    }

private:
    bool more(std::string& in) {
        if (!readable(5000))
            return false;
        char buf[65536];
        ssize_t n = ::recv(gFd, buf, sizeof buf, 0);
        if (n <= 0) {
            gEnded = true;
            return false;
        }
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    int gFd = -1;
    std::string gRest;
    bool gEnded = false;
};

std::string statusOf(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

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

// Framing a proxy in front could read differently is refused, and the connection closed.
TEST_F(HttpContainer, AmbiguousFramingIsRefusedAndClosed) {
    const std::string post = "POST /fw HTTP/1.1\r\nHost: x\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\na=1&"},
        {"signed length", post + "Content-Length: +3\r\n\r\na=1"},
        {"negative length", post + "Content-Length: -1\r\n\r\n"},
        {"length list", post + "Content-Length: 3, 3\r\n\r\na=1"},
        {"unknown coding", post + "Transfer-Encoding: xchunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n"},
        {"chunked not alone", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
        {"two codings", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"length and chunked",
         post + "Content-Length: 8\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n"},
        {"chunked in HTTP/1.0",
         "POST /fw HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"line without colon", "GET /fw HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n"},
        {"obs-fold", "GET /fw HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  folded\r\n\r\n"},
        {"space before colon", "GET /fw HTTP/1.1\r\nHost : x\r\n\r\n"},
        {"bare LF", "GET /fw HTTP/1.1\r\nHost: x\nX-A: 1\r\n\r\n"},
        {"every line in bare LF", "GET /fw HTTP/1.1\nHost: x\n\n"},
        {"empty host", "GET /fw HTTP/1.1\r\nHost: \r\n\r\n"},
        {"absolute form with user info", "GET http://u@x/fw HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"absolute form without host", "GET http://x/fw HTTP/1.1\r\n\r\n"},
        {"HTTP/1.1 without host", "GET /fw HTTP/1.1\r\nX-A: 1\r\n\r\n"},
        {"scheme alone", "GET http:// HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"secure scheme alone", "GET HTTPS:// HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bare CR", "GET /fw HTTP/1.1\r\nHost: x\rX-A: 1\r\n\r\n"},
        {"two hosts", "GET /fw HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"},
        {"bad request line", "GET  /fw HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"chunk size with sign",
         post + form + "Transfer-Encoding: chunked\r\n\r\n+3\r\na=1\r\n0\r\n\r\n"},
        {"chunk without its CR LF",
         post + form + "Transfer-Encoding: chunked\r\n\r\n3\r\na=1x0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawClient raw(port);
        ASSERT_TRUE(raw.send(c.request)) << c.what;
        const std::string answer = raw.response();
        EXPECT_EQ(statusOf(answer), "HTTP/1.1 400 Bad Request") << c.what << "\n" << answer;
        EXPECT_TRUE(raw.closedByServer()) << c.what;
    }
}

// The same requests framed soundly are served, and the connection serves the next one unless
// the request asked for it to close; the response says which.
TEST_F(HttpContainer, SoundFramingKeepsTheConnection) {
    const std::string post =
        "POST /fw HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        std::string request;
        bool kept;
    } cases[] = {
        {post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\na=1", true},
        {post + "Transfer-Encoding: Chunked\r\n\r\n1;ext=v\r\na\r\n2\r\n=1\r\n0\r\n\r\n", true},
        // Old clients end a body with CR LF, before the next request line.
        {post + "Content-Length: 3\r\n\r\na=1\r\n", true},
        {"\r\n" + post + "Content-Length: 3\r\n\r\na=1\r\n\r\n", true},
        // The absolute form, for this server's own address.
        {"GET http://127.0.0.1:" + std::to_string(port) + "/fw?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         true},
        // HTTP/1.0 keeps a connection only when asked to; it needs no Host line.
        {"GET /fw?a=1 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET /fw?a=1 HTTP/1.0\r\n\r\n", false},
        {"GET /fw?a=1 HTTP/1.0\r\nHost: x\r\nConnection: keep-alive-not\r\n\r\n", false},
        {"GET /fw?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& [request, kept] : cases) {
        RawClient raw(port);
        ASSERT_TRUE(raw.send(request + "GET /fw?b=2 HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string first = raw.response();
        EXPECT_EQ(statusOf(first), "HTTP/1.1 200 OK") << first;
        EXPECT_TRUE(first.ends_with("a=[1]; new")) << first;
        EXPECT_EQ(first.find("\r\nConnection: close\r\n") == std::string::npos, kept) << first;
        EXPECT_EQ(first.find("\r\nKeep-Alive: ") != std::string::npos, kept) << first;
        if (kept) {
            std::string second = raw.response();
            EXPECT_TRUE(second.ends_with("b=[2]; new")) << request << "\n" << second;
        } else {
            EXPECT_TRUE(raw.closedByServer()) << request;
        }
    }
}

// Every method without a body reaches the handler, and each response arrives whole and in
// order on one connection, short or longer than what is joined into one send; a client that
// waits for "100 Continue" gets it before it sends its body.
TEST_F(HttpContainer, ResponsesArriveWholeOnOneConnection) {
    const std::string big(6000, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"GET /fw?a=" + big, "a=[" + big + "]; new"},
        {"DELETE /fw?d=4", "d=[4]; new"},
        {"OPTIONS /fw?o=5", "o=[5]; new"},
        {"GET /fw?b=2", "b=[2]; new"},
    };
    RawClient raw(port);
    std::string requests;
    for (const auto& [request, body] : cases)
        requests += request + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(raw.send(requests));
    for (const auto& [request, body] : cases) {
        const std::string response = raw.response();
        EXPECT_EQ(statusOf(response), "HTTP/1.1 200 OK") << request;
        EXPECT_TRUE(response.ends_with(body)) << request << ": " << response.substr(0, 200);
    }

    ASSERT_TRUE(raw.send(
        "POST /fw HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(raw.response(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(raw.send("a=1"));
    const std::string posted = raw.response();
    EXPECT_TRUE(posted.ends_with("a=[1]; new")) << posted;

    auto get = client().Get("/fw?h=1");
    auto head = client().Head("/fw?h=1");
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
}

// A body past the limit is refused as soon as it passes, declared or chunked, and the
// connection closed without reading the rest.
TEST_F(HttpContainer, BodiesPastTheLimitAreRefusedAtOnce) {
    {
        RawClient raw(port);
        ASSERT_TRUE(raw.send("POST /fw HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
        const std::string answer = raw.response();
        EXPECT_EQ(statusOf(answer), "HTTP/1.1 413 Payload Too Large") << answer;
        EXPECT_TRUE(raw.closedByServer());
    }
    struct Case {
        const char* head;
        const char* answer;
    } cases[] = {
        {"POST /fw HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
         "<h1>Request too large</h1>"},
        {"POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n",
         "Posted content exceeds limit of 16384"},
    };
    for (const auto& c : cases) {
        RawClient raw(port);
        ASSERT_TRUE(raw.send(std::string(c.head) + "Host: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             "3\r\n--b\r\n"));
        const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
        size_t sent = 0;
        // 64 MB would be sent if the server read on.
        while (sent < (64u << 20) && !raw.readable(0) && raw.send(chunk))
            sent += 4096;
        const std::string answer = raw.response();
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
        EXPECT_LT(sent, 8u << 20) << c.head;
        EXPECT_TRUE(raw.closedByServer()) << c.head;
    }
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
    // A stale id before ours, spaces around the pair, and ours in a second Cookie header.
    for (const httplib::Headers& headers :
         {httplib::Headers{{"Cookie", "FWSESSIONID=0123456789abcdef0123456789abcdef;  " +
                                          cookie.substr(0, 12) + " " + cookie.substr(12) + " "}},
          httplib::Headers{{"Cookie", "a=b"}, {"Cookie", "c=d; " + cookie}}}) {
        auto later = c.Get("/fw", headers);
        EXPECT_TRUE(later->body.ends_with(" joined")) << later->body;
        EXPECT_FALSE(later->has_header("Set-Cookie"));
    }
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

TEST(fwSessionManager, SessionsNeverJoinedAreGivenUpFirstForRoom) {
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
    ASSERT_NE(m.find(lastFresh), nullptr);
    // A session kept nowhere (its client is at its share, all joined) keeps its id on renew.
    fwSessionManager shared(1000, 3, clock, 1);
    ASSERT_NE(shared.find(shared.create("10.0.0.1")->getId()), nullptr);
    auto transient = shared.create("10.0.0.1");
    EXPECT_EQ(shared.find(transient->getId()), nullptr);
    EXPECT_EQ(shared.renew(*transient), transient->getId());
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

// One client makes and joins sessions at will: it fills only its own share, and a visitor from
// another address still gets a session that lasts.
TEST(fwSessionManager, OneClientFillsOnlyItsShare) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwSessionManager m(1000, 10, clock, 4);
    std::vector<std::shared_ptr<fwHttpSession>> own;
    for (int i = 0; i < 30; ++i) {
        clock->advance(1);
        auto s = m.create("127.0.0.2");
        if (m.find(s->getId()))
            own.push_back(s);
    }
    EXPECT_EQ(own.size(), 4u);
    EXPECT_EQ(m.sizeOfClient("127.0.0.2"), 4u);
    EXPECT_EQ(m.size(), 4u);
    auto visitor = m.create("127.0.0.1");
    EXPECT_EQ(m.find(visitor->getId()), visitor);
    // The flood goes on; the visitor's session and the client's joined ones stay.
    for (int i = 0; i < 30; ++i)
        (void)m.create("127.0.0.2");
    EXPECT_EQ(m.find(visitor->getId()), visitor);
    for (const auto& s : own)
        EXPECT_EQ(m.find(s->getId()), s);
    EXPECT_EQ(m.sizeOfClient("127.0.0.2"), 4u);
    // At its share a client gives up its own oldest fresh session, not another client's.
    auto otherFresh = m.create("127.0.0.3");
    auto x = m.create("10.1.1.1");
    clock->advance(1);
    for (int i = 0; i < 5; ++i)
        (void)m.create("10.1.1.1");
    EXPECT_EQ(m.sizeOfClient("10.1.1.1"), 4u);
    EXPECT_EQ(m.find(x->getId()), nullptr);
    EXPECT_EQ(m.find(otherFresh->getId()), otherFresh);
    // Expired sessions leave the share, and a share without sessions is forgotten.
    clock->advance(1000);
    auto again = m.create("127.0.0.2");
    EXPECT_EQ(m.find(again->getId()), again);
    EXPECT_EQ(m.sizeOfClient("127.0.0.2"), 1u);
    EXPECT_EQ(m.sizeOfClient("10.1.1.1"), 0u);
    // A renewed session still counts to its client.
    (void)m.renew(*again);
    EXPECT_EQ(m.sizeOfClient("127.0.0.2"), 1u);
    EXPECT_EQ(m.size(), 1u);
}

TEST(fwSessionManager, ClientKeyOfAnAddress) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::FFFF:7f00:1", "127.0.0.1"},
        // One /64: the interface half does not count.
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "v6:20010db800010002"},
        {"2001:db8:1:2::1", "v6:20010db800010002"},
        {"2001:db8:1:3::1", "v6:20010db800010003"},
        {"::1", "v6:0000000000000000"},
        // A zone names this host's link, not another client.
        {"fe80::1%eth0", "v6:fe80000000000000"},
        {"fe80::1%2", "v6:fe80000000000000"},
        {"fe80::2", "v6:fe80000000000000"},
        {"127.0.0.1%eth0", "127.0.0.1%eth0"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fwSessionManager::clientKeyOf(c.address), c.key) << c.address;
    // Two addresses of one IPv6 /64 share one share.
    fwSessionManager m(1000, 10, std::make_shared<qorvel::commons::qvManualClock>(0, 0), 2);
    for (const char* a : {"2001:db8::1", "2001:db8::2", "2001:db8::3"})
        (void)m.find(m.create(a)->getId());
    EXPECT_EQ(m.sizeOfClient("2001:db8::ffff"), 2u);
    EXPECT_EQ(m.size(), 2u);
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

namespace {

std::string rawGet(int port, const std::string& path, const std::vector<std::string>& headers) {
    RawClient raw(port);
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    for (const auto& h : headers)
        request += h + "\r\n";
    EXPECT_TRUE(raw.send(request + "\r\n"));
    return raw.response();
}

// One client address busy with a slow page waits for its share (its further connections
// queued, up to sixteen, the next one answered 503), while another client's page is served.
TEST(fwHttpServer, OneClientIsServedOnItsShareOfTheThreads) {
    std::mutex lock;
    std::condition_variable wake;
    bool slowRunning = false;
    bool release = false;
    fwHttpServerOptions o;
    o.threads = 2;
    o.maxConnectionsPerClient = 1;
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() == "/slow") {
            std::unique_lock<std::mutex> l(lock);
            slowRunning = true;
            wake.notify_all();
            wake.wait(l, [&] { return release; });
        }
        res.getWriter().write("ok");
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    RawClient slow(port);
    ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
        std::unique_lock<std::mutex> l(lock);
        wake.wait(l, [&] { return slowRunning; });
    }
    std::vector<std::unique_ptr<RawClient>> more;
    for (int i = 0; i < 17; ++i) {
        more.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(
            more.back()->send("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    RawClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string served = other.response();
    EXPECT_EQ(statusOf(served), "HTTP/1.1 200 OK") << served;
    EXPECT_TRUE(served.ends_with("ok"));
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    wake.notify_all();
    EXPECT_TRUE(slow.response().ends_with("ok"));
    int ok = 0;
    int refused = 0;
    for (auto& c : more) {
        const std::string answer = c->response();
        ok += answer.ends_with("ok") ? 1 : 0;
        refused += statusOf(answer) == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
    }
    EXPECT_EQ(ok, 16);
    EXPECT_EQ(refused, 1);
    server.stop();
}

// With host names set, only those hosts are served and Origin is compared against them.
TEST(fwHttpServer, HostNamesAreTheOnlyHostsAndOrigins) {
    fwHttpServerOptions o;
    o.threads = 2;
    o.hostNames = {"demo.example", "localhost:8080", "[::1]"};
    fwHttpServer server(o, echo);
    const int port = server.start();
    ASSERT_GT(port, 0);
    const std::pair<const char*, const char*> hosts[] = {
        {"Host: demo.example", "HTTP/1.1 200 OK"},
        {"Host: DEMO.example:9999", "HTTP/1.1 200 OK"},
        {"Host: localhost:8080", "HTTP/1.1 200 OK"},
        {"Host: [::1]:80", "HTTP/1.1 200 OK"},
        {"Host: localhost:8081", "HTTP/1.1 421 Misdirected Request"},
        {"Host: localhost", "HTTP/1.1 421 Misdirected Request"},
        {"Host: demo.example.evil", "HTTP/1.1 421 Misdirected Request"},
        {"Host: 127.0.0.1", "HTTP/1.1 421 Misdirected Request"},
        {"X-No-Host: 1", "HTTP/1.1 400 Bad Request"},
        {"Host:", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& [header, status] : hosts)
        EXPECT_EQ(statusOf(rawGet(port, "/fw", {header})), status) << header;
    // An absolute-form target names the host in place of the Host line.
    const std::pair<const char*, const char*> targets[] = {
        {"http://demo.example/fw", "HTTP/1.1 200 OK"},
        {"HTTP://demo.example:9999/fw?a=1", "HTTP/1.1 200 OK"},
        {"http://localhost:8081/fw", "HTTP/1.1 421 Misdirected Request"},
        {"http:///fw", "HTTP/1.1 400 Bad Request"},
        {"http://", "HTTP/1.1 400 Bad Request"},
        {"https://", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& [target, status] : targets)
        EXPECT_EQ(statusOf(rawGet(port, target, {"Host: evil.example"})), status) << target;
    const std::pair<const char*, const char*> origins[] = {
        {"Origin: http://demo.example", "allowed"},
        {"Origin: https://demo.example", "allowed"},
        {"Origin: http://demo.example:9999", "refused"},
        {"Origin: http://localhost:8080", "allowed"},
        {"Origin: http://evil.example", "refused"},
        {"Origin: http://localhost:9", "refused"},
        {"Origin: ftp://demo.example", "refused"},
        {"X-No-Origin: 1", "refused"},
    };
    for (const auto& [header, verdict] : origins) {
        EXPECT_TRUE(rawGet(port, "/origin", {"Host: demo.example", header}).ends_with(verdict))
            << header;
    }
    // The request's own port counts for a name listed without one.
    EXPECT_TRUE(
        rawGet(port, "/origin", {"Host: demo.example:9999", "Origin: http://demo.example:9999"})
            .ends_with("allowed"));
    EXPECT_TRUE(rawGet(port, "/origin", {"Host: localhost:8080", "Origin: http://localhost:8080"})
                    .ends_with("allowed"));
    server.stop();
}

// Without host names, an Origin is allowed when it names the request's own Host.
TEST_F(HttpContainer, OriginMustNameTheRequestsHost) {
    EXPECT_TRUE(rawGet(port, "/origin", {"Host: h:1", "Origin: http://h:1"}).ends_with("allowed"));
    EXPECT_TRUE(rawGet(port, "/origin", {"Host: h:1", "Origin: http://h:2"}).ends_with("refused"));
    EXPECT_TRUE(rawGet(port, "/origin", {"Host: h:1"}).ends_with("refused"));
}

// Waits (for at most a minute) until the server reaches the state.
template <typename F>
bool eventually(F&& done) {
    for (int i = 0; i < 6000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Heads still arriving hold no worker: a pool of two serves another client while eight
// addresses keep their heads open.
TEST(fwHttpServer, UnfinishedHeadsHoldNoWorker) {
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxThreads = 2;
    fwHttpServer server(o, echo);
    const int port = server.start();
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 2; i < 10; ++i) {
        const std::string from = "127.0.0." + std::to_string(i);
        trickling.push_back(std::make_unique<RawClient>(port, from.c_str()));
        ASSERT_TRUE(trickling.back()->send("GET /fw HTTP/1.1\r\nHost: x\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return server.waitingConnectionCount() == 8; }));
    const std::string served = rawGet(port, "/fw?a=1", {"Host: x"});
    EXPECT_TRUE(served.ends_with("a=[1]; new")) << served;
    // Each of them is still served once its head is whole.
    for (auto& c : trickling) {
        EXPECT_FALSE(c->readable(0));
        ASSERT_TRUE(c->send("\r\n"));
        EXPECT_EQ(statusOf(c->response()), "HTTP/1.1 200 OK");
    }
    server.stop();
}

// A head must be whole within its deadline however steadily it trickles in, a kept-alive
// connection is closed when no next request begins in time, and beyond the bound on waiting
// connections the longest waiting one is closed.
TEST(fwHttpServer, WaitsForHeadsHaveDeadlinesAndABound) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwHttpServerOptions o;
    o.threads = 2;
    o.clock = clock;
    o.headTimeoutMs = 10000;
    o.keepAliveIdleMs = 5000;
    o.maxWaitingConnections = 3;
    fwHttpServer server(o, echo);
    const int port = server.start();
    ASSERT_GT(port, 0);
    auto waiting = [&](size_t n) {
        return eventually([&] { return server.waitingConnectionCount() == n; });
    };

    RawClient trickle(port);
    ASSERT_TRUE(trickle.send("GET /fw HTTP/1.1\r\n"));
    RawClient kept(port);
    ASSERT_TRUE(kept.send("GET /fw?k=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(kept.response().ends_with("k=[1]; new"));
    ASSERT_TRUE(waiting(2));
    for (int line = 0; line < 4; ++line) {
        clock->advance(2400);
        ASSERT_TRUE(trickle.send("X-Line: " + std::to_string(line) + "\r\n"));
    }
    // 9.6 s: the kept-alive one has waited past its idle limit, the head not past its deadline.
    EXPECT_TRUE(kept.closedByServer());
    EXPECT_FALSE(trickle.readable(0));
    clock->advance(400);
    EXPECT_TRUE(trickle.closedByServer());

    // A kept-alive connection whose next request begins in time keeps its own head deadline.
    RawClient again(port);
    ASSERT_TRUE(again.send("GET /fw?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(again.response().ends_with("a=[1]; new"));
    ASSERT_TRUE(waiting(1));
    clock->advance(4000);
    ASSERT_TRUE(again.send("GET /fw?a=2 HTTP/1.1\r\n"));
    clock->advance(4000);
    ASSERT_TRUE(again.send("Host: x\r\n\r\n"));
    EXPECT_TRUE(again.response().ends_with("a=[2]; new"));
    ASSERT_TRUE(waiting(1));

    RawClient second(port);
    RawClient third(port);
    ASSERT_TRUE(waiting(3));
    RawClient fourth(port);
    EXPECT_TRUE(again.closedByServer());
    for (RawClient* c : {&second, &third, &fourth}) {
        ASSERT_TRUE(c->send("GET /fw?b=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(c->response().ends_with("b=[1]; new"));
    }
    server.stop();
}

// The allocator's free memory goes back when asked, and when the resident size has grown by the
// bound over its lowest since it last went back: looked at when asked to and on a timer. Free
// memory that cannot go back (the size stays) is not walked again at every look.
TEST(fwMemoryReturner, GivesBackWhenAskedOrGrownOnly) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    std::mutex lock;
    std::string log;
    std::atomic<size_t> residentMb{100};
    std::atomic<size_t> afterGivingBackMb{0};
    fwMemoryReturner::Settings settings;
    settings.lookEveryMs = 60000;
    settings.minGapMs = 100;
    settings.growthBytes = 16u << 20;
    fwMemoryReturner returner(
        clock,
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            log += " " + std::to_string(residentMb.load());
            return residentMb.load() << 20;
        },
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            log += " back";
            if (afterGivingBackMb > 0)
                residentMb = afterGivingBackMb.load();
        },
        settings);
    std::string expected = " 100";
    // Sets the resident size, lets the returner look (or give back), and compares what it did.
    const auto step = [&](size_t mb, bool giveBack, std::string_view did) {
        residentMb = mb;
        clock->advance(100);
        if (giveBack)
            returner.giveBackSoon();
        else
            returner.lookSoon();
        expected += did;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(lock);
            return log.size() >= expected.size();
        }));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(log, expected);
    };
    step(110, false, " 110");
    step(120, false, " 120 back 120");
    // Nothing went back: the size stays, and the next looks walk nothing.
    step(130, false, " 130");
    step(130, false, " 130");
    residentMb = 131;
    clock->advance(60000);
    expected += " 131";
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return log == expected;
    }));
    // Growth counts from the lowest size since.
    step(90, false, " 90");
    afterGivingBackMb = 95;
    step(107, false, " 107 back 95");
    step(95, true, " 95 back 95");
}

// No request waits for the allocator's walk: after a large page and small ones, its free
// memory goes back on a thread of its own, and no worker walked the arenas.
TEST(fwHttpServer, FreeMemoryGoesBackOffTheRequestsPath) {
    fwHttpServerOptions o;
    o.threads = 2;
    fwHttpServer server(o, [](fwHttpRequest& req, fwHttpResponse& res) {
        res.getWriter().write(req.getPath() == "/large" ? std::string(2u << 20, 'x') : "ok");
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    const size_t before = walksBy("fwMemoryReturn");
    httplib::Client c("127.0.0.1", port);
    auto large = c.Get("/large");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->body.size(), 2u << 20);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(c.Get("/small"));
    EXPECT_TRUE(eventually(
        [&] { return walksBy("fwMemoryReturn") > before || walksBy("fwHttpWorker") > 0; }));
    EXPECT_GT(walksBy("fwMemoryReturn"), before);
    EXPECT_EQ(walksBy("fwHttpWorker"), 0u);
    server.stop();
}

// The pool grows while every worker is busy and shrinks back to its ready workers once the
// extra ones have been idle for their time: with no traffic, and under a light load that one
// worker could serve (a request every 100 ms of a 10 s idle time).
TEST(fwHttpServer, WorkersBeyondTheReadyOnesEndWhenIdle) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    std::mutex lock;
    std::condition_variable wake;
    int running = 0;
    bool release = false;
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxThreads = 8;
    o.workerIdleMs = 10000;
    o.clock = clock;
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() == "/slow") {
            std::unique_lock<std::mutex> l(lock);
            ++running;
            wake.notify_all();
            wake.wait(l, [&] { return release; });
        }
        res.getWriter().write("ok");
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    const auto waitsBegun = [&] { return clock->timedWaitsBegun() + clock->untimedWaitsBegun(); };
    for (const bool lightLoad : {false, false, true}) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(clients.back()->send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        {
            std::unique_lock<std::mutex> l(lock);
            wake.wait(l, [&] { return running == 4; });
            release = true;
        }
        wake.notify_all();
        EXPECT_GE(server.workerCount(), 4u);
        for (auto& c : clients)
            EXPECT_TRUE(c->response().ends_with("ok"));
        EXPECT_GE(server.workerCount(), 4u);
        if (lightLoad) {
            for (int i = 0; i < 3000 && server.workerCount() > 1; ++i) {
                const int64_t before = waitsBegun();
                ASSERT_TRUE(rawGet(port, "/fast", {"Host: x"}).ends_with("ok"));
                // The worker that served it waits again before the next request comes.
                ASSERT_TRUE(eventually([&] { return waitsBegun() > before; }));
                clock->advance(100);
            }
        }
        EXPECT_TRUE(eventually([&] {
            clock->advance(lightLoad ? 0 : 1000);
            return server.workerCount() == 1;
        }));
        std::lock_guard<std::mutex> l(lock);
        running = 0;
        release = false;
    }
    server.stop();
}

// Bodies still arriving hold no worker, declared or chunked: a pool of two serves another
// client while eight addresses trickle theirs, and each is served once its body is whole.
TEST(fwHttpServer, UnfinishedBodiesHoldNoWorker) {
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxThreads = 2;
    fwHttpServer server(o, echo);
    const int port = server.start();
    ASSERT_GT(port, 0);
    struct Body {
        std::string head, begun, rest;
    } bodies[] = {
        {"Content-Length: 8\r\n", "a=1", "&b=22"},
        {"Transfer-Encoding: chunked\r\n", "3\r\na=1\r\n", "4\r\n&b=2\r\n1\r\n2\r\n0\r\n\r\n"},
    };
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 0; i < 8; ++i) {
        const Body& body = bodies[i % 2];
        const std::string from = "127.0.0." + std::to_string(i + 2);
        trickling.push_back(std::make_unique<RawClient>(port, from.c_str()));
        ASSERT_TRUE(trickling.back()->send(
            "POST /fw HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
            body.head + "\r\n" + body.begun));
    }
    ASSERT_TRUE(eventually([&] { return server.waitingConnectionCount() == 8; }));
    const std::string served = rawGet(port, "/fw?c=1", {"Host: x"});
    EXPECT_TRUE(served.ends_with("c=[1]; new")) << served;
    for (size_t i = 0; i < trickling.size(); ++i) {
        EXPECT_FALSE(trickling[i]->readable(0));
        ASSERT_TRUE(trickling[i]->send(bodies[i % 2].rest));
        const std::string answer = trickling[i]->response();
        EXPECT_TRUE(answer.ends_with("a=[1];b=[22]; new")) << answer;
    }
    server.stop();
}

// A body must be whole within its grace, extended by what arrives at the minimum rate; one
// trickling slower is closed.
TEST(fwHttpServer, BodiesHaveADeadlineAndAMinimumRate) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwHttpServerOptions o;
    o.threads = 2;
    o.clock = clock;
    o.bodyTimeoutMs = 10000;
    o.minBodyBytesPerSec = 10;
    fwHttpServer server(o, echo);
    const int port = server.start();
    ASSERT_GT(port, 0);
    RawClient slow(port);
    // Head and 50 bytes in one segment: the deadline is 10 s + 5 s.
    ASSERT_TRUE(slow.send("POST /fw HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" +
                          std::string(50, 'x')));
    ASSERT_TRUE(eventually([&] { return server.waitingConnectionCount() == 1; }));
    // Served while the body waits, and a sign that the reader has read what was sent before.
    EXPECT_TRUE(rawGet(port, "/fw?p=1", {"Host: x"}).ends_with("p=[1]; new"));
    clock->advance(14000);
    EXPECT_TRUE(rawGet(port, "/fw?p=2", {"Host: x"}).ends_with("p=[2]; new"));
    EXPECT_FALSE(slow.readable(0));
    clock->advance(1000);
    EXPECT_TRUE(slow.closedByServer());
    server.stop();
}

// A client that does not read its response holds no worker: what the socket did not take is
// held, counted for the client and over all, and written as the client reads; a page that
// finds no room left is answered 503, and a response not read within its deadline is closed.
TEST(fwHttpServer, SlowReadersHoldNoWorkerAndBoundedBytes) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    constexpr size_t kPage = 16u << 20;
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxThreads = 2;
    o.clock = clock;
    o.responseTimeoutMs = 10000;
    o.maxHeldResponseBytesPerClient = 2 * kPage;
    o.maxHeldResponseBytes = 3 * kPage;
    const std::string page(kPage, 'p');
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() == "/big")
            res.getWriter().write(page);
        else
            echo(req, res);
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    // Two readers from one address, one from another: within both bounds.
    std::vector<std::unique_ptr<RawClient>> readers;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
        readers.push_back(std::make_unique<RawClient>(port, from, 4096));
        ASSERT_TRUE(readers.back()->send(request));
        const size_t n = readers.size();
        ASSERT_TRUE(eventually([&] { return server.waitingConnectionCount() == n; }));
    }
    // A connection waits in the reader from its accept on, so its page may still be on its way.
    ASSERT_TRUE(eventually([&] { return server.heldResponseBytes() > 2 * kPage; }));
    EXPECT_TRUE(rawGet(port, "/fw?f=1", {"Host: x"}).ends_with("f=[1]; new"));
    // The address's share is full, and so is the server's room.
    for (const char* from : {"127.0.0.2", "127.0.0.4"}) {
        RawClient over(port, from, 4096);
        ASSERT_TRUE(over.send(request));
        std::string in;
        char buf[65536];
        ssize_t n;
        while (over.readable(5000) && (n = ::recv(over.fd(), buf, sizeof buf, 0)) > 0)
            in.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(statusOf(in), "HTTP/1.1 503 Service Unavailable") << from;
    }
    // A reader that reads gets the whole page, and may ask again on the same connection.
    RawClient& reading = *readers.back();
    for (int round = 0; round < 2; ++round) {
        const std::string answer = reading.response();
        EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + page));
        if (round == 0) {
            ASSERT_TRUE(reading.send(request));
        }
    }
    ASSERT_TRUE(reading.send("GET /fw?r=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(reading.response().ends_with("r=[1]; new"));
    // The two that read nothing are closed at their deadline, and their bytes given back.
    clock->advance(10000);
    EXPECT_TRUE(eventually([&] { return server.heldResponseBytes() == 0; }));
    server.stop();
}

// Large bodies are built a few at a time: over all clients, and for one client address. The
// second large page waits for the first one's place, whichever address asks; a small page is
// not held back meanwhile.
TEST(fwHttpServer, LargePagesAreBuiltWithinTheirPlaces) {
    struct Case {
        const char* name;
        int32_t inAll;
        int32_t perClient;
        const char* secondFrom;
    };
    for (const Case& c :
         {Case{"over all", 1, 2, "127.0.0.3"}, Case{"per client", 4, 1, "127.0.0.2"}}) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::condition_variable wake;
        int built = 0;
        bool release = false;
        const std::string page(200 * 1024, 'p');
        fwHttpServerOptions o;
        o.threads = 2;
        o.maxLargeResponseBuilds = c.inAll;
        o.maxLargeResponseBuildsPerClient = c.perClient;
        fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
            if (req.getPath() != "/big") {
                echo(req, res);
                return;
            }
            res.getWriter().write(page);
            std::unique_lock<std::mutex> l(lock);
            ++built;
            wake.notify_all();
            wake.wait(l, [&] { return release; });
        });
        const int port = server.start();
        ASSERT_GT(port, 0);
        const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
        RawClient first(port, "127.0.0.2");
        ASSERT_TRUE(first.send(request));
        {
            std::unique_lock<std::mutex> l(lock);
            wake.wait(l, [&] { return built == 1; });
        }
        RawClient second(port, c.secondFrom);
        ASSERT_TRUE(second.send(request));
        ASSERT_TRUE(eventually([&] { return server.largeBuildsWaitingCount() == 1; }));
        EXPECT_TRUE(rawGet(port, "/fw?s=1", {"Host: x"}).ends_with("s=[1]; new"));
        {
            std::lock_guard<std::mutex> l(lock);
            EXPECT_EQ(built, 1);
            release = true;
        }
        wake.notify_all();
        for (RawClient* client : {&first, &second}) {
            const std::string answer = client->response();
            EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
            EXPECT_TRUE(answer.ends_with("\r\n\r\n" + page));
        }
        server.stop();
    }
}

// A target whose last page was large takes its room before the handler runs: when the room is
// not there, the page is not built at all; a small target is served meanwhile.
TEST(fwHttpServer, NoLargePageIsBuiltWithoutItsRoom) {
    std::atomic<int> builds{0};
    const std::string page(200 * 1024, 'p');
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxHeldResponseBytes = 512 * 1024;
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() != "/big") {
            echo(req, res);
            return;
        }
        ++builds;
        res.getWriter().write(page);
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    for (int round = 0; round < 2; ++round) {
        const std::string answer = rawGet(port, "/big", {"Host: x"});
        EXPECT_EQ(statusOf(answer), "HTTP/1.1 503 Service Unavailable") << round;
        EXPECT_EQ(builds.load(), 1) << round;
    }
    EXPECT_TRUE(rawGet(port, "/fw?s=1", {"Host: x"}).ends_with("s=[1]; new"));
    server.stop();
}

// A request whose client has gone (reset while the request waited for a worker) builds no
// page.
TEST(fwHttpServer, NoPageForAClientThatIsGone) {
    std::mutex lock;
    std::condition_variable wake;
    bool blocked = false;
    bool release = false;
    std::atomic<int> gonePages{0};
    fwHttpServerOptions o;
    o.threads = 1;
    o.maxThreads = 1;
    fwHttpServer server(o, [&](fwHttpRequest& req, fwHttpResponse& res) {
        if (req.getPath() == "/block") {
            std::unique_lock<std::mutex> l(lock);
            blocked = true;
            wake.notify_all();
            wake.wait(l, [&] { return release; });
        } else if (req.getPath() == "/gone") {
            ++gonePages;
        }
        res.getWriter().write("ok");
    });
    const int port = server.start();
    ASSERT_GT(port, 0);
    RawClient first(port);
    ASSERT_TRUE(first.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
        std::unique_lock<std::mutex> l(lock);
        wake.wait(l, [&] { return blocked; });
    }
    RawClient gone(port);
    ASSERT_TRUE(gone.send("GET /gone HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return server.queuedRequestCount() == 1; }));
    gone.reset();
    RawClient after(port);
    ASSERT_TRUE(after.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return server.queuedRequestCount() == 2; }));
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    wake.notify_all();
    EXPECT_TRUE(first.response().ends_with("ok"));
    // The one worker takes the requests in order: /gone's turn came before this answer.
    EXPECT_TRUE(after.response().ends_with("ok"));
    EXPECT_EQ(gonePages.load(), 0);
    server.stop();
}

}  // namespace
