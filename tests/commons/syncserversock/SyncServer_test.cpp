// The synchronous server on loopback: timed reads, read sizes, the closed-connection messages,
// text bytes, shutdown with connections open (also while a read blocks) and unbroken sends.
#include "commons/ByRefString.h"
#include "commons/qorvelSettings.h"
#include "commons/syncserversock/SyncServerSock.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

using namespace qorvel::syncserversock;
using norvane::testsupport::eventually;
using norvane::testsupport::LoopbackClient;
using qorvel::commons::qvBString;

namespace {

// Keeps accepted connections in the order of acceptance, so a test can fetch the server's end of
// its nth client. The list is filled by the server while the test reads it, hence the lock.
class Acceptor : public SyncServerSockGlobalCallbacks {
public:
    void onSyncServerSockAccept(const std::shared_ptr<SyncServerSockInstance>& conn) override {
        std::lock_guard<std::mutex> g(gLock);
        gConns.push_back(conn);
    }
    // A client's connect can return before the server has reported the connection, so this waits
    // for it. If it never comes, the expectation is recorded and the vector's at() throws, which
    // ends the test. Entries are never removed, so the index stays valid between the two locks.
    std::shared_ptr<SyncServerSockInstance> at(size_t i) {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(gLock);
            return gConns.size() > i;
        }));
        std::lock_guard<std::mutex> g(gLock);
        return gConns.at(i);
    }

private:
    std::mutex gLock;
    std::vector<std::shared_ptr<SyncServerSockInstance>> gConns;
};

struct Server {
    std::shared_ptr<Acceptor> acc = std::make_shared<Acceptor>();
    std::shared_ptr<SyncServerSock> srv;
    int port = 0;
    Server() {
        // Port 0 lets the system pick a free one. The port is read before init, so create has to
        // have bound the socket already.
        srv = SyncServerSock::create(0, acc,
                                     qorvel::netcore::SocketAddress::resolve("127.0.0.1", 0), 1024);
        port = srv->getLocalAddress().port();
        srv->init();
    }
    // Also runs after a test that has shut the server down itself, so shutdown must bear a second
    // call.
    ~Server() {
        srv->shutdown();
        EXPECT_TRUE(srv->awaitAcceptThreadEnded(5000));
    }
};

// Takes the length from the content length, not from the size of the underlying buffer.
std::string text(const qvBString& b) {
    return std::string(reinterpret_cast<const char*>(b.getBuffer()->data()),
                       static_cast<size_t>(b.getContentLength()));
}

// Turns the closed-connection exception into its text, because the wording tells the causes apart.
// Exceptions of other types pass through and fail the test.
std::string closedMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const SyncServerSockIsClosedException& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(SyncServerSock, TimedReadsAndReadSizes) {
    Server s;
    LoopbackClient client(s.port);
    auto conn = s.acc->at(0);
    // A read that runs out of time returns an empty optional; an exception is kept for closed
    // connections.
    EXPECT_FALSE(conn->readData(50).has_value());
    client.send(std::string(4000, 'q'));
    // Lets all 4000 bytes arrive first, so that each read can fill its buffer: 1600, 1600 and the
    // remaining 800.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int32_t> sizes;
    while (sizes.size() < 3) {
        auto d = conn->readData(2000);
        ASSERT_TRUE(d.has_value());
        sizes.push_back(d->getContentLength());
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{1600, 1600, 800}));
    // The new size applies to the next read: of the 16 bytes sent, that read returns ten.
    conn->setReadingBufferSize(10);
    client.send("abcdefghijklmnop");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto d = conn->readData(2000);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(text(*d), "abcdefghij");
}

TEST(SyncServerSock, TextBytesAndEmptySends) {
    Server s;
    LoopbackClient client(s.port);
    auto conn = s.acc->at(0);
    // The UTF-8 text holds a u with diaeresis and a euro sign. Each character goes out as one
    // byte: FC for the first and a question mark for the second, which has no single-byte form
    // here.
    conn->sendData(std::string_view("\xC3\xBC\xE2\x82\xAC"));
    conn->sendData(std::string_view(""));
    conn->sendData(qvBString());
    // Asks for one byte more than expected, so anything written by the two empty sends would show
    // up within the 300 ms.
    EXPECT_EQ(client.receive(3, 300), "\xFC?");
    EXPECT_EQ(conn->getClientIPAddressAsString(), "127.0.0.1");
}

TEST(SyncServerSock, ClosedConnectionMessages) {
    Server s;
    {
        LoopbackClient client(s.port);
        auto conn = s.acc->at(0);
        client.close();
        // The first read discovers that the peer has gone; after that the connection counts as
        // closed, and both reads and sends give the second message.
        EXPECT_EQ(closedMessage([&] { (void)conn->readData(2000); }),
                  "The underlying socket has closed");
        EXPECT_EQ(closedMessage([&] { (void)conn->readData(2000); }), "The socket has been closed");
        EXPECT_EQ(closedMessage([&] { conn->sendData(std::string_view("x")); }),
                  "The socket has been closed");
        conn->close();
    }
    LoopbackClient client(s.port);
    // Index 1, because the first connection is still in the acceptor's list.
    auto conn = s.acc->at(1);
    // Closing from the server's side gives other messages than a peer that left, and the client
    // address is then empty.
    conn->close();
    EXPECT_EQ(closedMessage([&] { (void)conn->readData(10); }),
              "The underlying socket stream is unavailable");
    EXPECT_EQ(closedMessage([&] { conn->sendData(std::string_view("x")); }),
              "The socket has been closed by the application");
    EXPECT_EQ(conn->getClientIPAddressAsString(), "");
    // A repeated close must pass without an exception.
    conn->close();
    EXPECT_TRUE(client.waitForEof(1000));
}

TEST(SyncServerSock, CreateNewReportsBindFailuresAndRaisesBadPorts) {
    Server s;
    qorvel::commons::ByRefString error;
    // The port is held by the running server. A failed bind gives null and fills the error text,
    // whereas a port outside the valid range throws.
    EXPECT_EQ(
        SyncServerSock::createNew(
            s.port, s.acc, qorvel::netcore::SocketAddress::resolve("127.0.0.1", 0), 0, &error),
        nullptr);
    EXPECT_NE(error.toString().find("Address already in use"), std::string::npos);
    try {
        (void)SyncServerSock::createNew(70000, s.acc, std::nullopt, 50, &error);
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Port value out of range: 70000");
    }
}

TEST(SyncServerSock, ShutdownClosesEveryConnectionAndWakesABlockedRead) {
    norvane::testsupport::DiagnosticsCapture diag;
    auto debug = std::make_unique<norvane::testsupport::CurrentDebugLinesOn>();
    Server s;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(s.port));
    auto blocked = s.acc->at(0);
    // A timeout of 0 waits without limit, so only the shutdown can end this read.
    auto reader = std::async(std::launch::async,
                             [&] { return closedMessage([&] { (void)blocked->readData(0); }); });
    // Gives the reader time to block; the fetch of the third connection then makes sure that all
    // three are accepted before the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)s.acc->at(2);
    s.srv->shutdown();
    EXPECT_EQ(s.srv->getInstanceCount(), 0u);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    // The read that was interrupted reports a closed socket, while reads begun after the shutdown
    // find no stream at all.
    EXPECT_EQ(reader.get(), "The underlying socket has closed");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(closedMessage([&] { (void)s.acc->at(i)->readData(10); }),
                  "The underlying socket stream is unavailable");
    for (auto& c : clients)
        EXPECT_TRUE(c->waitForEof(1000));
    EXPECT_TRUE(s.srv->awaitAcceptThreadEnded(1000));
    debug.reset();
    std::string t = diag.text();
    // Connections are counted down as they close: with three open, the first leaves 2 and the last
    // leaves 0.
    EXPECT_NE(t.find("DEBUG:2 instances remaining"), std::string::npos);
    EXPECT_NE(t.find("DEBUG:0 instances remaining"), std::string::npos);
    // The accept that shutdown ends stays silent.
    EXPECT_EQ(t.find("INTERNALERROR:qorvel::netcore::IOException"), std::string::npos);
}

TEST(SyncServerSock, ConcurrentSendsNeverInterleave) {
    Server s;
    LoopbackClient client(s.port);
    auto conn = s.acc->at(0);
    qvBString a, b;
    // One MiB for each sender makes it likely that a send goes out in several pieces, which is
    // where the two could mix.
    a.addByteArray(std::vector<uint8_t>(1 << 20, 'a'));
    b.addByteArray(std::vector<uint8_t>(1 << 20, 'b'));
    auto ta = std::async(std::launch::async, [&] { conn->sendData(a); });
    auto tb = std::async(std::launch::async, [&] { conn->sendData(b); });
    // Has to read before waiting for the senders: once the socket buffers are full, they can
    // finish only while the client drains them.
    std::string got = client.receive(2 << 20, 10000);
    ta.get();
    tb.get();
    ASSERT_EQ(got.size(), size_t(2 << 20));
    // One run of each letter.
    size_t changes = 0;
    // Counts the places where the letter differs from the one before. Either sender may come
    // first, but unbroken blocks give exactly one change.
    for (size_t i = 1; i < got.size(); ++i)
        changes += got[i] != got[i - 1];
    EXPECT_EQ(changes, 1u);
}
