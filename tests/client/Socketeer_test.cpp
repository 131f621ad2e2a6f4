/*
 * Drives a real Socketeer thread against loopback servers and checks what its owner hears, in what
 * order, and how soon it tries again. A typical test adjusts the timings, builds a server whose
 * handler plays the peer's part, and calls start(). From then on the socket thread reports to a
 * RecordingOwner, which turns each callback into a text event. The test thread blocks in waitCount
 * until enough events with a given prefix have come, then compares snapshots. Timings must be set
 * before the socket is created, because that is when they are handed over.
 */
#include "client/Socketeer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/SSLConnector.h"
#include "client/SocketExceptions.h"
#include "client/VelmorException.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/TlsTestServer.h"

namespace norvane::client {
namespace {

using namespace std::chrono_literals;
using testsupport::kTestServerName;
using testsupport::LogCapture;
using testsupport::makeFrame;
using testsupport::makeFrameOfTotalSize;
using testsupport::ServerConnection;
using testsupport::TlsTestServer;

// Records the socket thread's events.
class RecordingOwner : public SocketeerOwner {
public:
    // The certificate handler stands first so that such a failure gets its own mark. Both forms
    // begin with "error:", so a count of that prefix includes certificate failures too.
    void onSocketeerConnectError(const std::exception_ptr& failure) override {
        std::string what = "error:";
        try {
            std::rethrow_exception(failure);
        } catch (const CertificateException& e) {
            what += std::string("certificate:") + e.what();
        } catch (const std::exception& e) {
            what += e.what();
        }
        add(what);
    }
    void onSocketeerConnectedToServer() override { add("connected"); }
    void onSocketeerDisconnectedFromServer(DisconnectionReasonType r) override {
        add("disconnected:" + std::string(getInternalName(r)));
    }
    // The frame is stored before its event is added, so once waitCount("packet", n) succeeds,
    // received() holds at least n frames. The inner scope releases the mutex first, because add()
    // locks the same non-recursive one.
    void onSocketeerReceivedPacket(std::vector<uint8_t> frame) override {
        {
            std::lock_guard lk(lock);
            frames.push_back(std::move(frame));
        }
        add("packet");
    }

    // Waits for at least n events, not exactly n, and returns at once if they are already there.
    // The result is false when the limit passes first.
    bool waitCount(const std::string& event, int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, limit, [&] { return countLocked(event) >= n; });
    }
    int count(const std::string& event) {
        std::lock_guard lk(lock);
        return countLocked(event);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lk(lock);
        return events;
    }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard lk(lock);
        return frames;
    }

private:
    void add(std::string e) {
        std::lock_guard lk(lock);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    // Counts the events that start with the prefix: "disconnected" matches "disconnected:EOF",
    // whereas "connected" does not, since rfind with position 0 looks only at the start.
    int countLocked(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

    // Guards events and frames, which the socket thread writes while the test thread reads them.
    // The accessors therefore return copies.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> frames;
};

class SocketeerTest : public ::testing::Test {
protected:
    // The two SSLConnector limits are static and stay changed for later tests in the process,
    // while timings is fresh for each test. The reconnect wait is kept between 20 and 200 ms so
    // that repeated attempts fit into a short test.
    void SetUp() override {
        pki = &testsupport::installTestTrust();
        SSLConnector::connectTimeout = 2000;
        SSLConnector::handshakeTimeout = 2000;
        timings.reconnectStartMS = 20;
        timings.reconnectMaxMS = 200;
        timings.shutdownSyncPollMS = 5;
        timings.shutdownSyncLimitMS = 10000;
    }
    void TearDown() override { stopSocket(); }

    // Shuts the thread down, ending a reconnect wait it may be in.
    void stopSocket() {
        // Lets a test stop the socket itself and still have TearDown call this again.
        if (!sock)
            return;
        sock->shutdownAsync();
        // The wake-up is repeated because the thread may enter a reconnect wait just after an
        // earlier call. Polling gives up after 2000 rounds of 5 ms, about ten seconds, and leaves
        // the verdict to shutdownSync, which throws if the thread is still running at its limit.
        for (int i = 0; i < 2000 && !sock->isDown(); ++i) {
            sock->tryConnectingNow(false);
            std::this_thread::sleep_for(5ms);
        }
        sock->shutdownSync();
        sock.reset();
    }
    // An "error:" event does not yet mean that the thread is asleep, so tests that depend on the
    // wait poll the sleeper's state here, for about two seconds at most.
    void waitUntilInReconnectWait() {
        for (int i = 0; i < 2000; ++i) {
            if (sock->reconnectDelay().getState() == utils::InterruptibleSleeper::SLEEPING)
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "no reconnect wait";
    }

    // Connecting is allowed last, once the destination is complete, because the thread may act on
    // it immediately. The owner and timings in use are those the fixture holds at this moment.
    std::shared_ptr<Socketeer> start(int port, bool tls = false,
                                     const std::string& name = kTestServerName) {
        sock = Socketeer::create(owner, true, timings);
        sock->setDestServerInfo("127.0.0.1", port, tls, name);
        sock->setConnectable(true);
        return sock;
    }

    static std::unique_ptr<TlsTestServer> plainServer(TlsTestServer::Handler h) {
        TlsTestServer::Options o;
        o.plain = true;
        return std::make_unique<TlsTestServer>(o, std::move(h));
    }
    // The leaf certificate carries only leafName, so passing a name other than the one the client
    // expects makes its name check fail.
    std::unique_ptr<TlsTestServer> tlsServer(const std::string& leafName,
                                             TlsTestServer::Handler h) {
        TlsTestServer::Options o;
        o.identity = pki->issueLeaf({leafName});
        return std::make_unique<TlsTestServer>(o, std::move(h));
    }

    // Not owned: points at the object that installTestTrust returns by reference.
    testsupport::TestPki* pki = nullptr;
    std::unique_ptr<TlsTestServer> server;
    SocketeerTimings timings;
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::shared_ptr<Socketeer> sock;
};

// Covers both ways a byte stream can disagree with frame boundaries: one frame spread over many
// reads, and several frames in one read. Frame c has an empty payload, so a frame without a body
// must be delivered as well.
TEST_F(SocketeerTest, FramesSplitByteByByteOrPackedTogetherArriveOnceAndWhole) {
    auto a = makeFrame(5, std::vector<uint8_t>(40, 0x11));
    auto b = makeFrame(130, {1, 2, 3});
    auto c = makeFrame(7, {});
    // Captures by copy, because the server is a fixture member and outlives this test's locals.
    server = plainServer([=](ServerConnection& conn) {
        for (uint8_t byte : a) {
            conn.write(&byte, 1);
            std::this_thread::sleep_for(1ms);
        }
        std::vector<uint8_t> packed(b);
        packed.insert(packed.end(), c.begin(), c.end());
        packed.insert(packed.end(), a.begin(), a.end());
        // Three frames in a single write, after a on its own, give the four expected packets in
        // the order a, b, c, a.
        conn.write(packed);
        // Keeps the connection open, so that isConnected() below is not racing a close from the
        // server.
        conn.waitForPeerClose(5000);
    });
    start(server->port());
    ASSERT_TRUE(owner->waitCount("packet", 4));
    EXPECT_EQ(owner->received(), (std::vector<std::vector<uint8_t>>{a, b, c, a}));
    EXPECT_EQ(owner->snapshot().front(), "connected");
    EXPECT_TRUE(sock->isConnected());
    EXPECT_GT(sock->getConnectedTimestamp(), 0);
    EXPECT_GE(sock->getLastKnownGoodConnectionMS(), sock->getConnectedTimestamp());
}

TEST_F(SocketeerTest, BadInputEndsTheConnectionWithItsReason) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;  // sent, then the server closes
        const char* reason;
        const char* logPart;
        bool waitsLonger;  // before the next attempt: a malformed frame counts as a failure
    };
    // One byte over the limit. The expected log text gives 1048577, so the largest size allowed is
    // 1048576.
    auto oversized = makeFrameOfTotalSize(64, Socketeer::MAXVALIDOSTRELPACKETSIZE + 1);
    oversized.resize(8);  // the header alone is enough
    const Case cases[] = {
        {"oversized", oversized, "disconnected:MalformedPacket",
         "Ostrel tool returned size 1048577 which is too large", true},
        {"malformed header",
         {0x05, 0x17, 0x00},
         "disconnected:MalformedPacket",
         "Malformed ostrel packet",
         true},
        {"end of stream", makeFrame(5, {1}), "disconnected:EOF", "Received EOF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // A new owner for each case starts the event counts from zero.
        owner = std::make_shared<RecordingOwner>();
        server = plainServer([&](ServerConnection& conn) {
            conn.write(c.bytes);
            conn.idle(50);
        });
        start(server->port());
        ASSERT_TRUE(owner->waitCount("disconnected", 1));
        EXPECT_EQ(owner->snapshot()[0], "connected");
        // Searched for rather than indexed, since the end-of-stream case delivers a packet before
        // the disconnect, and events of the next connection may already follow it.
        EXPECT_THAT(owner->snapshot(), ::testing::Contains(c.reason));
        EXPECT_TRUE(log.contains(c.logPart));
        // An established connection that broke is followed by a new attempt: at once, or
        // after a growing wait when the server sent a malformed frame.
        EXPECT_TRUE(owner->waitCount("connected", 2));
        // Read after the second connect: a value above the starting 20 ms shows that the break was
        // counted as a failure, and exactly 20 ms shows that it was not.
        if (c.waitsLonger)
            EXPECT_GT(sock->reconnectDelay().getWaitTime(), timings.reconnectStartMS);
        else
            EXPECT_EQ(sock->reconnectDelay().getWaitTime(), timings.reconnectStartMS);
        // The socket is stopped before the server goes, and the server before the next round,
        // because its handler refers to this round's case.
        stopSocket();
        server.reset();
    }
}

// The accepting side of the size limit: a frame of exactly the maximum passes, where the oversized
// case above is one byte longer and ends the connection.
TEST_F(SocketeerTest, LargestFrameIsDelivered) {
    auto largest = makeFrameOfTotalSize(64, Socketeer::MAXVALIDOSTRELPACKETSIZE);
    server = plainServer([=](ServerConnection& conn) {
        conn.write(largest);
        conn.waitForPeerClose(5000);
    });
    start(server->port());
    ASSERT_TRUE(owner->waitCount("packet", 1));
    EXPECT_EQ(owner->received()[0], largest);
}

// The server sends nothing, so the 100 ms idle limit is what ends the connection. A 60-second
// reconnect wait would exceed the ten seconds waitCount allows, so the second "connected" proves
// that no such wait took place.
TEST_F(SocketeerTest, SilentConnectionIsClosedByTheIdleTimerAndReconnectsAtOnce) {
    timings.connectionTimeoutMS = 100;
    timings.reconnectStartMS = 60000;  // a wait would show as a missing second connection
    server = plainServer([&](ServerConnection& conn) { conn.waitForPeerClose(5000); });
    start(server->port());
    ASSERT_TRUE(owner->waitCount("disconnected", 1));
    EXPECT_EQ(owner->snapshot()[1], "disconnected:NetworkError");
    EXPECT_TRUE(owner->waitCount("connected", 2));
}

TEST_F(SocketeerTest, RefusedConnectionReportsConnectErrorsAndWaitsLonger) {
    int port;
    {
        // A server is opened only to obtain a free port and destroyed at once, so nothing listens
        // there and the connect is refused.
        auto closed = plainServer(nullptr);
        port = closed->port();
    }
    start(port);
    // Three failures give the wait time room to grow beyond its first value. No connection was
    // ever established, so neither "connected" nor "disconnected" may appear.
    ASSERT_TRUE(owner->waitCount("error:", 3));
    EXPECT_EQ(owner->count("disconnected"), 0);
    EXPECT_EQ(owner->count("connected"), 0);
    EXPECT_GT(sock->reconnectDelay().getWaitTime(), timings.reconnectStartMS);
    EXPECT_THAT(owner->snapshot()[0], ::testing::HasSubstr("Connection refused"));
}

TEST_F(SocketeerTest, TryConnectingNowEndsAReconnectWait) {
    timings.reconnectStartMS = 60000;
    int port;
    {
        auto closed = plainServer(nullptr);
        port = closed->port();
    }
    start(port);
    ASSERT_TRUE(owner->waitCount("error:", 1));
    waitUntilInReconnectWait();
    // Still one error, so the thread has not retried by itself. With a wait of 60 seconds, a
    // second error within five can only come from tryConnectingNow.
    EXPECT_EQ(owner->count("error:"), 1);
    sock->tryConnectingNow(true);
    ASSERT_TRUE(owner->waitCount("error:", 2, 5s));
}

TEST_F(SocketeerTest, SendNeedsAConnectionAndReachesTheServer) {
    // Created without start(), so that send() is tried before there is a destination or permission
    // to connect.
    sock = Socketeer::create(owner, true, timings);
    try {
        sock->send({1, 2, 3});
        FAIL() << "sent";
    } catch (const SocketNotConnectedException& e) {
        EXPECT_STREQ(e.what(), "The socket is currently not connected to the server");
    }
    std::vector<uint8_t> got;
    bool done = false, whole = false;
    std::mutex gotLock;
    std::condition_variable gotChanged;
    server = plainServer([&](ServerConnection& conn) {
        std::vector<uint8_t> buf;
        // Two sends of three bytes are read as one run of six: the stream keeps their order but
        // not the boundary between them. The bytes need not form a valid frame to be sent.
        const bool all = conn.readExactly(buf, 6);
        {
            std::lock_guard lk(gotLock);
            got = buf;
            whole = all;
            done = true;
        }
        gotChanged.notify_all();
        conn.waitForPeerClose(5000);
    });
    sock->setDestServerInfo("127.0.0.1", server->port(), false, kTestServerName);
    sock->setConnectable(true);
    ASSERT_TRUE(owner->waitCount("connected", 1));
    sock->send({1, 2, 3});
    sock->send({4, 5, 6});
    {
        // The server's handler takes the lock to report: the wait must not hold it meanwhile.
        std::unique_lock lk(gotLock);
        ASSERT_TRUE(gotChanged.wait_for(lk, 10s, [&] { return done; }));
        EXPECT_TRUE(whole);
        EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
    stopSocket();
    server.reset();  // its handler uses this test's locals
}

// Ending a session in order: a server that reads everything, our close_notify included, and
// then closes confirms that it read it all; one that closes with our bytes unread (a reset) does
// not. No frame goes out after the end.
TEST_F(SocketeerTest, CloseInOrderTellsWhetherTheServerReadEverything) {
    for (const bool readsAll : {true, false}) {
        SCOPED_TRACE(readsAll ? "reads all" : "closes unread");
        owner = std::make_shared<RecordingOwner>();
        server = tlsServer(kTestServerName, [readsAll](ServerConnection& conn) {
            if (readsAll)
                conn.waitForPeerClose(5000);
            else
                conn.waitReadable(5000);  // and closes with what came unread
        });
        start(server->port(), true);
        ASSERT_TRUE(owner->waitCount("connected", 1));
        sock->send(makeFrame(5, {}));
        EXPECT_EQ(sock->closeInOrder(5000), readsAll);
        // Output counts as ended in both cases, even when closeInOrder returned false, and a later
        // send must throw either way.
        EXPECT_TRUE(sock->isOutputEnded());
        EXPECT_THROW(sock->send(makeFrame(5, {})), SocketNotConnectedException);
        if (readsAll)
            EXPECT_THAT(owner->snapshot(), ::testing::Contains("disconnected:ClientInitiated"));
        stopSocket();
        server.reset();
    }
}

// Four senders with 50 frames each give 200 echoed packets. Payloads are 100 to 149 bytes long and
// filled with the sender's number, so bytes of two sends mixed together would show up as a frame
// with differing values.
TEST_F(SocketeerTest, TlsConnectionCarriesFramesBothWaysWhileSendersRace) {
    constexpr int kSenders = 4, kEach = 50;
    server = tlsServer(kTestServerName, [&](ServerConnection& conn) {
        // Echo every byte back; the client cuts the echoed frames.
        uint8_t buf[4096];
        for (;;) {
            size_t n = conn.read(buf, sizeof buf, 3000);
            if (n == 0 || !conn.write(buf, n))
                return;
        }
    });
    start(server->port(), true);
    ASSERT_TRUE(owner->waitCount("connected", 1));
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                sock->send(makeFrame(5, std::vector<uint8_t>(100 + i, static_cast<uint8_t>(s))));
        });
    }
    for (auto& t : senders)
        t.join();
    ASSERT_TRUE(owner->waitCount("packet", kSenders * kEach));
    for (const auto& f : owner->received()) {
        // Must hold before the next line, which steps back 100 bytes from the end. The shortest
        // payload is 100 bytes, so those bytes belong to one sender.
        ASSERT_GE(f.size(), 103u);
        EXPECT_TRUE(std::all_of(f.end() - 100, f.end(), [&](uint8_t b) { return b == f.back(); }));
    }
}

// The certificate is issued for other.test.invalid while the client expects the default name,
// which is the one the message reports. The failure comes before the connection counts as
// established, so it is a connect error and not a disconnect.
TEST_F(SocketeerTest, TlsServerWithAnotherNameGivesACertificateConnectError) {
    LogCapture log;
    server = tlsServer("other.test.invalid", [](ServerConnection& c) { c.waitForPeerClose(2000); });
    start(server->port(), true);
    ASSERT_TRUE(owner->waitCount("error:", 1));
    EXPECT_EQ(owner->snapshot()[0],
              "error:certificate:Server failed to authenticate as platform.test.invalid");
    EXPECT_EQ(owner->count("disconnected"), 0);
    EXPECT_TRUE(log.contains(" ERRR:ssl-connector =============== VERIFY FAILED ==========="));
}

// The 50 ms limit runs out long before the 60-second reconnect wait does. TearDown can still end
// the thread, because stopSocket wakes it and sees it down before calling shutdownSync again.
TEST_F(SocketeerTest, ShutdownSyncReportsFailureAfterItsLimit) {
    timings.reconnectStartMS = 60000;
    timings.shutdownSyncLimitMS = 50;
    int port;
    {
        auto closed = plainServer(nullptr);
        port = closed->port();
    }
    start(port);
    ASSERT_TRUE(owner->waitCount("error:", 1));
    waitUntilInReconnectWait();
    // The thread sits in its reconnect wait, which a shutdown does not interrupt.
    try {
        sock->shutdownSync();
        FAIL() << "shut down";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to shutdownSync after 30 seconds");
    }
    std::vector<std::string> notDown;
    // The callback receives a text for what is still running, so the list would be empty after a
    // completed shutdown.
    sock->hasShutdown([&](std::string_view s) { notDown.emplace_back(s); });
    EXPECT_EQ(notDown, std::vector<std::string>{"Socketeer has not shutdown"});
}

// A thread that still lacks permission to connect can be shut down without a wake-up through
// tryConnectingNow, and its owner hears nothing.
TEST_F(SocketeerTest, ShutdownOfAThreadNeverAllowedToConnect) {
    sock = Socketeer::create(owner, true, timings);
    sock->shutdownSync();
    EXPECT_TRUE(sock->isDown());
    EXPECT_TRUE(owner->snapshot().empty());
}

TEST_F(SocketeerTest, NoThreadOrDescriptorIsLeftAfterShutdown) {
    // Runs before the baseline is taken, so that anything it sets up for the whole process is not
    // mistaken for a leak.
    SSLConnector::init();
    std::thread([] {}).join();  // a sanitizer may start a helper thread with the first thread
    int threads = testsupport::threadCount();
    int fds = testsupport::openDescriptorCount();
    {
        server = tlsServer(kTestServerName, [](ServerConnection& c) {
            c.write(makeFrame(5, {9}));
            c.waitForPeerClose(5000);
        });
        start(server->port(), true);
        ASSERT_TRUE(owner->waitCount("packet", 1));
        sock->send(makeFrame(5, {1}));
        stopSocket();
        EXPECT_TRUE(owner->waitCount("disconnected", 1));
        // The server's own threads and sockets live in this process too, so it must be gone before
        // the counts are compared.
        server.reset();
    }
    // A finished thread may remain in the count for a moment, so up to two seconds are allowed
    // before the comparison.
    for (int i = 0; i < 400 && testsupport::threadCount() != threads; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(testsupport::threadCount(), threads);
    EXPECT_EQ(testsupport::openDescriptorCount(), fds);
}

}  // namespace
}  // namespace norvane::client
