// The reconnecting client on loopback: connect errors and the reconnect delay, the cycle
// against a server that comes and goes, packets cut by the data callback, buffer growth and
// its limit, sending, and the ways to stop it.
#include "commons/asyncclientsock5/AsyncClientSock5.h"
#include "commons/netcore/TcpListener.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <thread>

using namespace qorvel::asyncclientsock5;
using norvane::testsupport::eventually;
using qorvel::netcore::SocketAddress;
using qorvel::netcore::TcpListener;
using qorvel::netcore::TcpSocket;

namespace {

// Records what the client reports, as strings in order of arrival. The callbacks run on the
// client's thread while the test polls from its own, so both lists are guarded by gLock and read
// as copies.
class Events : public AsyncClientSock5Callbacks {
public:
    // Answers for the received bytes: a positive number is how many were used, 0 asks for more
    // input, and a negative number asks for a buffer of that size. Left empty, everything counts
    // as used. Set it before init(), since it is read without the lock.
    std::function<int32_t(std::span<const uint8_t>, int32_t)> onData;
    // Runs after "connected" is recorded and without gLock held, so it may block while the test
    // goes on reading events.
    std::function<void()> onConnected;

    void onClientSockConnectError(const std::exception_ptr& failure) override {
        std::string what = "?";
        try {
            // Rethrowing a null exception_ptr is undefined, so a missing cause keeps the "?".
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        }
        add("connectError:" + what);
    }
    void onClientSockConnectedToServer() override {
        add("connected");
        if (onConnected)
            onConnected();
    }
    void onClientSockDisconnectedFromServer(const ACSDisconnectionReasonType& r) override {
        add("disconnected:" + r.getInternalName());
    }
    int32_t onClientSockReceivedData(std::span<const uint8_t> buffer, int32_t count) override {
        {
            std::lock_guard<std::mutex> g(gLock);
            // Copied, because a span owns no bytes. Recording comes before onData, so a call that
            // throws is still counted.
            gData.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                               static_cast<size_t>(count));
        }
        // The lock's block has ended here, so onData may take its time without holding up a test
        // that polls data().
        return onData ? onData(buffer, count) : count;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(gLock);
        return gEvents;
    }
    std::vector<std::string> data() {
        std::lock_guard<std::mutex> g(gLock);
        return gData;
    }
    // Matches at the start of the event alone, so "connected" counts neither "disconnected:" nor
    // "connectError:" entries. It locks through events(), so gLock must not be held by the caller.
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (auto& e : events())
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> g(gLock);
        gEvents.push_back(std::move(e));
    }
    std::mutex gLock;
    std::vector<std::string> gEvents;
    std::vector<std::string> gData;
};

// A loopback server whose accepted connections the test drives.
class PlainServer {
public:
    // Port 0 lets the system choose a free one, which port() then reports. The listener exists
    // before the thread starts, so port() can be used as soon as the constructor is done.
    explicit PlainServer(int port = 0) {
        gListener = TcpListener::listen(SocketAddress::resolve("127.0.0.1", port), 50);
        gThread = std::thread([this] {
            // The loop has no exit of its own: closing the listener makes accept() throw, and the
            // catch ends the thread quietly.
            try {
                for (;;) {
                    auto s = gListener->accept();
                    std::lock_guard<std::mutex> g(gLock);
                    gConns.push_back(s);
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~PlainServer() { stop(); }
    // May be called twice, as the destructor calls it too; the second call finds no joinable
    // thread. The order matters: closeAsync() ends the accept loop, join() waits for it, and after
    // that no new connection can be added while the accepted ones are closed.
    void stop() {
        if (!gThread.joinable())
            return;
        gListener->closeAsync();
        gThread.join();
        gListener->close();
        std::lock_guard<std::mutex> g(gLock);
        for (auto& c : gConns)
            c->close();
    }
    int port() const { return gListener->localAddress().port(); }
    // Waits until connection i, counted from 0 in order of acceptance, is there. The lock is taken
    // afresh for each poll so that the accept thread can add to the list. If the wait fails, at()
    // throws instead of reading past the end.
    std::shared_ptr<TcpSocket> conn(size_t i) {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(gLock);
            return gConns.size() > i;
        }));
        std::lock_guard<std::mutex> g(gLock);
        return gConns.at(i);
    }
    void send(size_t i, const std::string& s) {
        conn(i)->writeAll(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }

private:
    std::shared_ptr<TcpListener> gListener;
    std::thread gThread;
    std::mutex gLock;
    std::vector<std::shared_ptr<TcpSocket>> gConns;
};

// Returns a client that is set up but not started, so a test can change more settings before
// init(). TLS has to be turned off here, because a client with default settings refuses to
// connect.
std::shared_ptr<AsyncClientSock5> client(const std::shared_ptr<Events>& ev, int port, bool retry,
                                         int64_t delayMs) {
    auto c = AsyncClientSock5::create(ev);
    c->setDestServerInfo("127.0.0.1", port);
    c->disableSSL();
    c->setRetryConnecting(retry);
    c->setSleepTimeBetweenReconnectsMS(delayMs);
    return c;
}

}  // namespace

// disableSSL() is not called, so the attempt fails inside the thread loop before any connection is
// reported. The failure goes to the log, not to the callbacks.
TEST(AsyncClientSock5, DefaultSettingsRefuseTlsAndWaitTheDelay) {
    norvane::testsupport::DiagnosticsCapture diag;
    auto ev = std::make_shared<Events>();
    auto c = AsyncClientSock5::create(ev);
    c->setDestServerInfo("127.0.0.1", norvane::testsupport::freeLoopbackPort());
    c->init();
    ASSERT_TRUE(eventually([&] {
        return norvane::testsupport::countOccurrences(diag.text(),
                                                      "Error in thread loop; restarting") == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // One attempt within the 5 s delay: no spin.
    EXPECT_EQ(
        norvane::testsupport::countOccurrences(diag.text(), "Error in thread loop; restarting"),
        1u);
    EXPECT_NE(diag.text().find("SSL currently not supported"), std::string::npos);
    EXPECT_TRUE(ev->events().empty());
    // The limit of 2 s is shorter than the 5 s delay, so this passes only if the stop interrupts
    // the wait.
    c->shutdownSync(2000);  // the delay ends at the stop
    EXPECT_TRUE(c->isDown());
}

// Without retry the client goes down by itself after one refused attempt, with no call to shut it
// down. With retry it keeps trying until stopped.
TEST(AsyncClientSock5, ConnectErrorsWithAndWithoutRetry) {
    int port = norvane::testsupport::freeLoopbackPort();
    auto once = std::make_shared<Events>();
    auto c = client(once, port, false, 5000);
    c->init();
    ASSERT_TRUE(eventually([&] { return c->isDown(); }));
    EXPECT_EQ(once->events(), std::vector<std::string>{"connectError:Connection refused"});

    auto again = std::make_shared<Events>();
    auto r = client(again, port, true, 50);
    r->init();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r->shutdownSync(2000);
    size_t n = again->count("connectError:Connection refused");
    // In 400 ms there is room for 8 delays of 50 ms, so about 9 attempts with the first. The lower
    // bound is loose for slow machines.
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 10u);  // about one per 50 ms delay, not a spin
}

TEST(AsyncClientSock5, ReconnectCycleAgainstAServerThatComesAndGoes) {
    auto ev = std::make_shared<Events>();
    auto server = std::make_unique<PlainServer>();
    int port = server->port();
    auto c = client(ev, port, true, 50);
    c->init();
    ASSERT_TRUE(eventually([&] { return c->isConnected(); }));
    // The timestamp is above 0 while connected and goes back to 0 once the connection is lost,
    // which is checked below during the refused attempts.
    EXPECT_GT(c->getConnectedTimestamp(), 0);
    // The server ends the connection: EOF, and the next attempt follows at once.
    server->conn(0)->close();
    ASSERT_TRUE(eventually([&] { return ev->count("connected") == 2; }));
    EXPECT_EQ(ev->count("disconnected:EOF"), 1u);
    // The server goes away: refused attempts; it comes back on the same port.
    server.reset();
    // Two errors, not one, show that the client goes on trying after a refusal.
    ASSERT_TRUE(eventually([&] { return ev->count("connectError:") >= 2; }));
    EXPECT_EQ(c->getConnectedTimestamp(), 0);
    server = std::make_unique<PlainServer>(port);
    ASSERT_TRUE(eventually([&] { return ev->count("connected") == 3; }));
    // Index 0 again: the new PlainServer starts with an empty list, so the client's third
    // connection is its first.
    server->send(0, "hello");
    ASSERT_TRUE(eventually([&] { return !ev->data().empty(); }));
    EXPECT_EQ(ev->data().back(), "hello");
    EXPECT_GT(c->getLastKnownGoodConnectionMS(), 0);
    c->shutdownSync(2000);
    // A stop from the client's own side while connected is reported as NetworkError, not as
    // ClientInitiated.
    EXPECT_EQ(ev->events().back(), "disconnected:NetworkError");
}

TEST(AsyncClientSock5, PacketsCutByTheDataCallback) {
    PlainServer server;
    auto ev = std::make_shared<Events>();
    // Frames of one length byte and that many bytes.
    ev->onData = [](std::span<const uint8_t> b, int32_t count) -> int32_t {
        // The test for an empty buffer comes first because b[0] needs a byte. Returning 0 keeps
        // the bytes until more arrive.
        if (count < 1 || count < 1 + b[0])
            return 0;
        return 1 + b[0];
    };
    auto c = client(ev, server.port(), false, 50);
    c->init();
    // Nine bytes holding three frames. If they arrive together, the callback sees 9 bytes and uses
    // 4, then sees 5 and uses 2, then sees 3 and uses 3.
    server.send(0, std::string{3, 'a', 'b', 'c', 1, 'd', 2, 'e', 'f'});
    // At least three, because TCP may deliver the bytes in pieces and so cause extra calls. For
    // the same reason the checks below count from the end of the list.
    ASSERT_TRUE(eventually([&] { return ev->data().size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto d = ev->data();
    // Each call is offered what the earlier ones left; the last frame empties the buffer.
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(d[d.size() - 2], (std::string{1, 'd', 2, 'e', 'f'}));
    EXPECT_EQ(d.back(), (std::string{2, 'e', 'f'}));
    // A frame split over two sends: length 2 with one byte is incomplete, so the callback answers
    // 0. After the "h" it is offered all three bytes from the length byte on.
    server.send(0, std::string("\x02"
                               "g",
                               2));
    server.send(0, "h");
    ASSERT_TRUE(eventually([&] {
        return ev->data().back() == std::string(
                                        "\x02"
                                        "gh",
                                        3);
    }));
    c->shutdownSync(2000);
}

// An answer of -5000 asks for a buffer of 5000 bytes. Within the limit the capacity becomes
// exactly that; above it, as with 4096, the connection ends as MalformedPacket. INT_MIN ends the
// same way: its positive counterpart does not fit in 32 bits.
TEST(AsyncClientSock5, BufferGrowsToAskedSizeWithinItsLimit) {
    struct Case {
        int32_t maxSize;
        int32_t answer;
        // The event that must end the connection; empty if it is to stay open.
        const char* end;
    };
    const std::vector<Case> cases = {
        {10485760, -5000, ""},
        {4096, -5000, "disconnected:MalformedPacket"},
        {10485760, INT_MIN, "disconnected:MalformedPacket"},
    };
    for (const auto& k : cases) {
        norvane::testsupport::DiagnosticsCapture diag;
        PlainServer server;
        auto ev = std::make_shared<Events>();
        ev->onData = [&](std::span<const uint8_t>, int32_t) { return k.answer; };
        auto c = client(ev, server.port(), false, 50);
        c->setMaxReadBufferSize(k.maxSize);
        c->init();
        server.send(0, std::string(256, 'p'));
        if (*k.end) {
            ASSERT_TRUE(eventually([&] { return ev->count(k.end) == 1; })) << k.answer;
        } else {
            // The second send waits for the larger buffer. The 256 bytes must survive the growth,
            // so the next call is offered 260 in one piece.
            ASSERT_TRUE(eventually([&] { return c->getReadBufferCapacity() == 5000; }));
            server.send(0, "more");
            ASSERT_TRUE(eventually([&] { return ev->data().size() >= 2; }));
            EXPECT_EQ(ev->data().back(), std::string(256, 'p') + "more");
        }
        c->shutdownSync(2000);
    }
}

// An exception from the callback is logged and uses up nothing: "ab" stays in the buffer and is
// offered again as "abc" when the next byte comes. The connection stays open.
TEST(AsyncClientSock5, ThrowingDataCallbackKeepsTheBytes) {
    norvane::testsupport::DiagnosticsCapture diag;
    PlainServer server;
    auto ev = std::make_shared<Events>();
    int calls = 0;
    ev->onData = [&](std::span<const uint8_t>, int32_t count) -> int32_t {
        if (++calls == 1)
            throw std::runtime_error("bad packet");
        return count;
    };
    auto c = client(ev, server.port(), false, 50);
    c->init();
    server.send(0, "ab");
    ASSERT_TRUE(eventually([&] { return ev->data().size() == 1; }));
    // The entry is recorded before the callback throws, so the pause gives the client time to deal
    // with the exception before more data comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server.send(0, "c");
    ASSERT_TRUE(eventually([&] { return ev->data().size() == 2; }));
    EXPECT_EQ(ev->data().back(), "abc");
    EXPECT_NE(diag.text().find("INTERNALERROR:Error in onClientSockReceivedPacket. Ignoring."),
              std::string::npos);
    c->shutdownSync(2000);
}

TEST(AsyncClientSock5, SendingBeforeAndWhileConnected) {
    norvane::testsupport::DiagnosticsCapture diag;
    // Kept in a unique_ptr so that it can be ended by reset() before the log text is read, not at
    // the end of the test.
    auto debug = std::make_unique<norvane::testsupport::CurrentDebugLinesOn>();
    PlainServer server;
    auto ev = std::make_shared<Events>();
    auto c = client(ev, server.port(), false, 50);
    std::vector<uint8_t> ten(10, 'z');
    try {
        c->send(ten);
        FAIL() << "no failure";
    } catch (const qvSocketNotConnectedException& e) {
        EXPECT_STREQ(e.what(), "The socket is currently not connected to the server");
    }
    c->init();
    ASSERT_TRUE(eventually([&] { return c->isConnected(); }));
    c->send(ten);
    // Larger than the ten bytes sent, so surplus bytes that arrive with them would show in the
    // count.
    uint8_t buf[16];
    EXPECT_EQ(server.conn(0)->read(buf, sizeof buf), 10u);
    debug.reset();
    EXPECT_NE(diag.text().find(" DEBUG:Sent packet of 10 bytes to server"), std::string::npos);
    c->shutdownAsync();
    // shutdownAsync() is followed by polling, as it doesn't promise that the thread has ended on
    // return.
    ASSERT_TRUE(eventually([&] { return c->isDown(); }));
    EXPECT_EQ(ev->events(), (std::vector<std::string>{"connected", "disconnected:NetworkError"}));
    // After the stop send() fails with qvSocketSendException; the test before init() catches
    // qvSocketNotConnectedException.
    EXPECT_THROW(c->send(ten), qvSocketSendException);
}

// onConnected holds the client's thread on the condition variable, so the thread can't end and
// shutdownSync has to give up with an exception when its time is over.
TEST(AsyncClientSock5, ShutdownSyncGivesUpOnAThreadThatDoesNotEnd) {
    PlainServer server;
    auto ev = std::make_shared<Events>();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    ev->onConnected = [&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return release; });
    };
    auto c = client(ev, server.port(), false, 50);
    c->init();
    // "connected" is recorded just before onConnected is called, so from here on the client's
    // thread is in the callback or about to enter it.
    ASSERT_TRUE(eventually([&] { return ev->count("connected") == 1; }));
    qorvel::commons::qvShutdownInfo info;
    c->hasShutdown(info);
    EXPECT_EQ(info.getErrorsAsString(), "AsyncClientSock5 has not shutdown\n");
    try {
        c->shutdownSync(600);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to shutdownSync after 600 milliseconds");
    }
    {
        // Changed under the mutex the waiter uses; otherwise the notification could fall between
        // its check of release and its sleep, and be lost.
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    // A shutdownSync that timed out can be repeated: once the thread is free, the second call
    // succeeds.
    c->shutdownSync(2000);
    qorvel::commons::qvShutdownInfo after;
    c->hasShutdown(after);
    EXPECT_TRUE(after.hasShutdown());
}

TEST(AsyncClientSock5, SettersRefuseBadValues) {
    auto c = AsyncClientSock5::create(std::make_shared<Events>());
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The refused values lie just outside the range: 0 and 10485761 for the initial size, and
    // 65536, one past the highest TCP port. The exact messages are part of what is checked.
    const std::vector<Case> cases = {
        {[&] { c->setBufferInitialSizeBytes(0); }, "Invalid read buffer initial size of 0"},
        {[&] { c->setBufferInitialSizeBytes(10485761); },
         "Invalid read buffer initial size of 10485761"},
        {[&] { c->setMaxReadBufferSize(-1); }, "Invalid max buffer size of -1"},
        {[&] { c->setDestServerInfo(std::nullopt, 1); }, "hostname can't be null"},
        {[&] { c->setDestServerInfo("127.0.0.1", 65536); }, "port out of range:65536"},
    };
    for (const auto& k : cases) {
        try {
            k.call();
            // Does not leave the test, unlike FAIL, so the remaining rows still run.
            ADD_FAILURE() << "no failure for " << k.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    std::vector<std::string> names;
    // Names and their order are compared as one list, so adding, renaming or reordering a reason
    // means changing this test too.
    for (auto* r : ACSDisconnectionReasonType::values())
        names.push_back(r->getInternalName() + "=" + r->getDisplayName());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "NetworkError=Network error", "EOF=Received EOF on connection",
                         "CertificateException=Certificate error while connecting to server",
                         "MalformedPacket=Malformed packet", "ClientInternalError=Internal error",
                         "ClientInitiated=Connection closed by client", "Unknown=Unknown"}));
}
