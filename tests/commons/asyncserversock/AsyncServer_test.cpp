// The asynchronous server on loopback: chunks, ids, text bytes, both ends disconnecting,
// shutdown with connections open, and its faults: descriptors shut down by other threads, reset
// peers, descriptor shortages and throwing callbacks.
#include "AsyncServerTestSupport.h"
#include "commons/ByRefString.h"
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <random>
#include <thread>

using namespace qorvel::asyncserversock;
using norvane::testsupport::eventually;
using norvane::testsupport::LoopbackClient;
using norvane::testsupport::Recorder;
using qorvel::commons::qvBString;

namespace {

// Starts a real server on loopback, connects blocking clients to it and compares what they and the
// recorder saw. The constructor binds the port, start() begins accepting, and the destructor shuts
// the server down and expects its threads to end within five seconds. Hooks on the recorder are
// set between construction and start(). Callbacks arrive on other threads, so the tests poll with
// eventually() until a count is reached before they compare the rest.
struct Server {
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<AsyncServerSock> srv;
    int port = 0;
    explicit Server(int32_t sockId = 7) {
        // A deep backlog: a full accept queue drops handshakes, which the clients then retry
        // only after a second.
        srv =
            AsyncServerSock::create(0, rec, norvane::testsupport::loopbackAddress(), sockId, 1024);
        // The server is created on port 0, for which the system picks a free port, so the real
        // number has to be read back before a client can connect.
        port = srv->getLocalAddress().port();
    }
    void start() { srv->init(); }
    ~Server() {
        // Some tests have already called shutdown themselves, so this can be a second call and
        // shutdown has to allow that.
        srv->shutdown();
        EXPECT_TRUE(srv->awaitThreadsEnded(5000));
    }
};

}  // namespace

TEST(AsyncServerSock, ChunksIdsTextAndThePeerClosing) {
    norvane::testsupport::DiagnosticsCapture diag;
    norvane::testsupport::CurrentDebugLinesOn debug;
    Server s;
    s.rec->onData = [](const Recorder::Conn& c, qvBString&) {
        c->sendData(std::string_view("\xC3\xBC\xE2\x82\xAC"));  // ü and the euro sign
    };
    s.start();
    LoopbackClient client(s.port);
    std::string bytes(600, '\0');
    // The product wraps at 256 (byte 37 is 259, stored as 3), so the data holds zero bytes and
    // bytes above 127, which must come through unchanged.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    client.send(bytes);
    ASSERT_TRUE(eventually([&] { return s.rec->joined().size() == 600; }));
    EXPECT_EQ(s.rec->joined(), bytes);
    // With at most 256 bytes in a chunk, 600 bytes need at least three (256 + 256 + 88). TCP may
    // split them further, so the count has only a lower bound.
    EXPECT_GE(s.rec->chunks().size(), 3u);
    for (auto& c : s.rec->chunks())
        EXPECT_LE(c.size(), 256u);
    // Text is sent as one byte per character: the ü becomes FC and the euro sign, which has no
    // such byte, becomes a question mark. Five UTF-8 bytes therefore leave as two. The hook
    // answers each chunk, but only the first answer is read.
    EXPECT_EQ(client.receive(2), "\xFC?");
    auto conn = s.rec->conns().at(0);
    EXPECT_EQ(conn->getClientIPAddressAsString(), "127.0.0.1");

    client.close();
    ASSERT_TRUE(eventually([&] { return s.srv->getInstanceCount() == 0; }));
    ASSERT_TRUE(eventually([&] { return conn->getClientIPAddressAsString().empty(); }));
    EXPECT_EQ(s.rec->disconnects(), 1);
    conn->sendData(std::string_view("late"));  // does nothing, raises nothing
    for (int32_t id : s.rec->ids())
        EXPECT_EQ(id, 7);
    EXPECT_NE(diag.text().find(" DEBUG:0 instances remaining"), std::string::npos);
}

TEST(AsyncServerSock, DisconnectInsideTheDataCallbackEndsTheConnectionOnce) {
    Server s;
    s.rec->onData = [](const Recorder::Conn& c, qvBString&) { c->disconnect(); };
    s.start();
    LoopbackClient client(s.port);
    client.send("a");
    EXPECT_TRUE(client.waitForEof());
    // The server has already hung up, so this send may fail or may still be accepted by the local
    // socket. Both are fine; what matters is that "b" never reaches the recorder.
    try {
        client.send("b");
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(eventually([&] { return s.rec->disconnects() == 1; }));
    EXPECT_EQ(s.rec->chunks(), std::vector<std::string>{"a"});
}

TEST(AsyncServerSock, CreateNewReportsBindFailuresAndRaisesBadPorts) {
    Server s;
    qorvel::commons::ByRefString error;
    // The port is taken as soon as s is constructed, without start(). A failed bind comes back as
    // null with its text in error, while a port above 65535 is a caller's mistake and throws.
    auto none = AsyncServerSock::createNew(s.port, s.rec, norvane::testsupport::loopbackAddress(),
                                           1, 50, &error);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(error.toString().find("Address already in use"), std::string::npos);
    try {
        (void)AsyncServerSock::createNew(70000, s.rec, std::nullopt, 1, 50, &error);
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Port value out of range: 70000");
    }
}

TEST(AsyncServerSock, ShutdownEndsEveryConnectionAndThread) {
    norvane::testsupport::DiagnosticsCapture diag;
    Server s;
    s.start();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(s.port));
    // All three must have been accepted before the shutdown; a client still waiting in the backlog
    // would never reach the recorder, and the count of three disconnections below would fall
    // short.
    ASSERT_TRUE(eventually([&] { return s.rec->conns().size() == 3; }));
    s.srv->shutdown();
    EXPECT_TRUE(s.srv->awaitThreadsEnded(1000));
    // The threads have ended, so the counts are final and need no polling.
    EXPECT_EQ(s.rec->disconnects(), 3);
    EXPECT_EQ(s.srv->getInstanceCount(), 0u);
    for (auto& c : clients)
        EXPECT_TRUE(c->waitForEof(1000));
    // The pending accept that shutdown ends is reported once (none when the loop was between
    // accepts).
    EXPECT_LE(norvane::testsupport::countOccurrences(
                  diag.text(), "INTERNALERROR:qorvel::netcore::IOException\nSocket closed"),
              1u);
}

TEST(AsyncServerSock, ConnectionsNeverStartedAreClosedByShutdown) {
    Server s;
    // The accept callback now stores the connection without calling init, so it has no receiver.
    // Shutdown must still close it, but there is nobody to tell, hence the zero disconnections at
    // the end.
    s.rec->startConnections = false;
    s.start();
    LoopbackClient client(s.port);
    ASSERT_TRUE(eventually([&] { return s.rec->conns().size() == 1; }));
    s.srv->shutdown();
    EXPECT_TRUE(client.waitForEof(1000));
    EXPECT_EQ(s.srv->getInstanceCount(), 0u);
    EXPECT_EQ(s.rec->disconnects(), 0);
}

// A descriptor number closed by one thread can be given to a new connection at once. If another
// thread were still writing to the old one, its bytes would reach the wrong client; the tags make
// such a mix-up visible.
TEST(AsyncServerSockFaults, ClientsReceiveOnlyTheirOwnDataWhileDisconnectedFromOutside) {
    norvane::testsupport::DiagnosticsCapture diag;  // keeps the accept report of the shutdown quiet
    Server s;
    s.rec->onData = [](const Recorder::Conn& c, qvBString& data) { c->sendData(data); };
    s.start();
    constexpr int kClients = 200;
    constexpr int kWorkers = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::thread disruptor([&] {
        std::mt19937 rng(1);
        while (!stop.load()) {
            auto conns = s.rec->conns();
            // The recorder never removes a connection, so the pick is among all those accepted so
            // far and often hits one that has already ended. disconnect() has to accept that.
            if (!conns.empty())
                conns[rng() % conns.size()]->disconnect();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::vector<std::unique_ptr<LoopbackClient>> mine;
            std::vector<std::string> tags;
            // Worker w owns clients w, w + 8, w + 16 and so on, 25 for each worker, so no client
            // is shared between threads.
            for (int i = w; i < kClients; i += kWorkers) {
                mine.push_back(std::make_unique<LoopbackClient>(s.port));
                tags.push_back("<client-" + std::to_string(i) + ">");
            }
            for (int round = 0; round < 15; ++round) {
                for (size_t k = 0; k < mine.size(); ++k) {
                    try {
                        mine[k]->send(tags[k]);
                    } catch (const std::exception&) {
                    }
                    std::string got = mine[k]->receive(tags[k].size(), 2000);
                    // A connection cut halfway may return part of the tag or nothing, and neither
                    // is an error. Only bytes that do not begin the client's own tag count: client
                    // 12 may read "<client-1" but not "<client-3".
                    if (!got.empty() && tags[k].compare(0, got.size(), got) != 0)
                        ++wrong;
                    // After a short answer the old connection is replaced, so the next round
                    // neither uses a dead socket nor reads late bytes of this one.
                    if (got.size() < tags[k].size())
                        mine[k] = std::make_unique<LoopbackClient>(s.port);
                }
                ++rounds;
            }
        });
    }
    for (auto& t : workers)
        t.join();
    stop.store(true);
    disruptor.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(rounds.load(), 15 * kWorkers);
    s.srv->shutdown();
    EXPECT_TRUE(s.srv->awaitThreadsEnded(1000));
    EXPECT_EQ(s.srv->getInstanceCount(), 0u);
}

TEST(AsyncServerSockFaults, ResetPeerThenLargeSendsLeaveTheProcessAlive) {
    Server s;
    s.start();
    LoopbackClient client(s.port);
    ASSERT_TRUE(eventually([&] { return s.rec->conns().size() == 1; }));
    // Must come before close(), which then resets the connection instead of ending it in the
    // normal way. Writing to a reset connection raises SIGPIPE unless that is suppressed, and by
    // default the signal kills the process.
    client.setResetOnClose();
    client.close();
    // Gives the reset time to arrive, so that the large sends meet a connection that is already
    // broken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    qvBString mib;
    mib.addByteArray(std::vector<uint8_t>(1 << 20, 'm'));
    auto conn = s.rec->conns().at(0);
    conn->sendData(mib);
    conn->sendData(mib);
    ASSERT_TRUE(eventually([&] { return s.rec->disconnects() == 1; }));
}

TEST(AsyncServerSockFaults, CallbacksThatThrowStillEndTheirConnections) {
    norvane::testsupport::DiagnosticsCapture diag;
    Server s;
    s.rec->onData = [](const Recorder::Conn&, qvBString&) {
        throw std::runtime_error("callback failure");
    };
    s.start();
    // Taken after start(), so the listening socket is part of the baseline, and before the first
    // client, so the count must return to exactly this number.
    int before = norvane::testsupport::openDescriptorCount();
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(s.port));
            clients.back()->send("x");
        }
        // Waiting for the whole batch, whose clients are then destroyed, keeps the test's own
        // sockets to 100 at a time.
        for (auto& c : clients)
            EXPECT_TRUE(c->waitForEof(5000));
    }
    ASSERT_TRUE(eventually([&] { return s.rec->disconnects() == 1000; }));
    ASSERT_TRUE(eventually([&] { return s.srv->getInstanceCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return norvane::testsupport::openDescriptorCount() == before; }))
        << norvane::testsupport::openDescriptorCount() << " open, " << before << " before";
    // A single byte can only arrive as one chunk, so each of the 10 * 100 clients causes exactly
    // one throwing callback and one report.
    EXPECT_EQ(norvane::testsupport::countOccurrences(
                  diag.text(), "INTERNALERROR:Error in onAsyncServerSockData"),
              1000u);
}
