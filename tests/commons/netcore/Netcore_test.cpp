// The plain TCP core: data both ways, timed reads, wake-ups from other threads, refused and
// reset peers, the wakeable listener, thread names.
#include "commons/netcore/NetExceptions.h"
#include "commons/netcore/TcpListener.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvThreadNames.h"
#include "support/LoopbackTools.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>

using namespace qorvel::netcore;

namespace {

SocketAddress loopback(int port) {
    return SocketAddress::resolve("127.0.0.1", port);
}

// A connected client and server on the loopback. Port 0 lets the system choose a free port, which
// is read back from the listener. One thread can connect first and accept afterwards because the
// system completes the connection in the listener's backlog.
struct Pair {
    std::shared_ptr<TcpListener> listener = TcpListener::listen(loopback(0), 5);
    std::shared_ptr<TcpSocket> client;
    std::shared_ptr<TcpSocket> server;
    Pair() {
        client = TcpSocket::open(loopback(0));
        client->connect(loopback(listener->localAddress().port()), 2000);
        server = listener->accept();
    }
};

// TCP keeps no message boundaries, so one read may bring fewer bytes than asked for. The cap of n
// - out.size() leaves later bytes in the stream. If the peer closes early the result is short, and
// the caller's comparison fails.
std::string readString(TcpSocket& s, size_t n) {
    std::string out;
    while (out.size() < n) {
        uint8_t buf[4096];
        size_t got = s.read(buf, std::min(sizeof buf, n - out.size()));
        if (got == 0)
            break;
        out.append(reinterpret_cast<char*>(buf), got);
    }
    return out;
}

}  // namespace

TEST(TcpSocket, CarriesDataBothWaysAndReportsPeerAddresses) {
    Pair p;
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    // A write larger than the socket buffers completes only while the peer reads.
    auto writer = std::async(std::launch::async, [&] {
        p.client->writeAll(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    });
    EXPECT_EQ(readString(*p.server, big.size()), big);
    // get() waits for the writer and rethrows a failure from its thread.
    writer.get();
    p.server->writeAll(reinterpret_cast<const uint8_t*>("pong"), 4);
    EXPECT_EQ(readString(*p.client, 4), "pong");
    EXPECT_EQ(p.server->peerAddress().hostText(), "127.0.0.1");
    EXPECT_EQ(p.client->peerAddress().port(), p.listener->localAddress().port());
    p.client->close();
    uint8_t b;
    // An orderly close by the peer reads as 0 bytes, not as an exception.
    EXPECT_EQ(p.server->read(&b, 1), 0u);
}

// An empty optional means that the time ran out, which differs from the 0 that read gives at the
// end of the stream. Data sent after the time-out still arrives whole.
TEST(TcpSocket, TimedReadGivesNoneAndStaysUsable) {
    Pair p;
    uint8_t buf[8];
    EXPECT_FALSE(p.server->readFor(buf, sizeof buf, 50).has_value());
    p.client->writeAll(reinterpret_cast<const uint8_t*>("hi"), 2);
    auto n = p.server->readFor(buf, sizeof buf, 2000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);
}

// Both threads turn their exception into text, so the main thread can check that each call was
// ended by the close and did not return normally.
TEST(TcpSocket, CloseAsyncFromAnotherThreadWakesBlockedReadAndWrite) {
    Pair p;
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b;
        try {
            (void)p.server->read(&b, 1);
            return std::string("returned");
        } catch (const IOException& e) {
            return std::string(e.what());
        }
    });
    // A writer stuck on a peer that never reads.
    std::vector<uint8_t> chunk(1 << 20, 1);
    // The client reads nothing, so 64 writes of 1 MiB exceed what the socket buffers take and
    // writeAll blocks.
    auto writer = std::async(std::launch::async, [&] {
        try {
            for (int i = 0; i < 64; ++i)
                p.server->writeAll(chunk.data(), chunk.size());
            return std::string("returned");
        } catch (const IOException& e) {
            return std::string(e.what());
        }
    });
    // Gives both threads time to enter their blocking calls before the socket is closed under
    // them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.server->closeAsync();
    EXPECT_EQ(reader.get(), "Socket closed");
    EXPECT_EQ(writer.get(), "Socket closed");
    // close() returns once both calls have left.
    p.server->close();
    EXPECT_TRUE(p.server->isClosed());
    EXPECT_THROW(p.server->writeAll(chunk.data(), 1), IOException);
}

TEST(TcpSocket, RefusedConnectAndResetPeerRaiseWithoutSignal) {
    int port = norvane::testsupport::freeLoopbackPort();
    auto s = TcpSocket::open(loopback(port));
    EXPECT_THROW(s->connect(loopback(port), 2000), ConnectException);

    // The peer resets: writes fail with an I/O failure, never SIGPIPE.
    auto l = TcpListener::listen(loopback(0), 5);
    norvane::testsupport::LoopbackClient c(l->localAddress().port());
    auto server = l->accept();
    // Makes the close below send a reset in place of the normal end of stream.
    c.setResetOnClose();
    c.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Several large writes are tried because an early one could still be taken into the send
    // buffer before the failure shows.
    std::vector<uint8_t> mib(1 << 20, 7);
    EXPECT_THROW(
        {
            for (int i = 0; i < 4; ++i)
                server->writeAll(mib.data(), mib.size());
        },
        IOException);
}

// No client ever connects, so accept can end only through closeAsync. EMFILE and ENOBUFS mean that
// the system lacks descriptors or buffers, while ECONNABORTED concerns a single connection and is
// not a shortage.
TEST(TcpListener, AcceptIsWokenByCloseAsyncAndTellsShortages) {
    auto l = TcpListener::listen(loopback(0), 0);
    auto pending = std::async(std::launch::async, [&] {
        try {
            (void)l->accept();
            return std::string("accepted");
        } catch (const IOException& e) {
            return std::string(e.what());
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l->closeAsync();
    EXPECT_EQ(pending.get(), "Socket closed");
    l->close();
    EXPECT_TRUE(TcpListener::isResourceShortage(EMFILE));
    EXPECT_TRUE(TcpListener::isResourceShortage(ENOBUFS));
    EXPECT_FALSE(TcpListener::isResourceShortage(ECONNABORTED));
}

// The port is already held by the first listener. Descriptors are counted after that one is open,
// so an equal count shows that the failed attempt closed its own socket.
TEST(TcpListener, BindFailureIsAnIOExceptionWithNothingLeftOpen) {
    auto l = TcpListener::listen(loopback(0), 5);
    int before = norvane::testsupport::openDescriptorCount();
    EXPECT_THROW((void)TcpListener::listen(loopback(l->localAddress().port()), 5), IOException);
    EXPECT_EQ(norvane::testsupport::openDescriptorCount(), before);
}

TEST(ThreadNames, SharedCounterAndNameCutForTheSystem) {
    std::string a = qorvel::commons::nextDefaultThreadName();
    std::string b = qorvel::commons::nextDefaultThreadName();
    ASSERT_EQ(a.rfind("Thread-", 0), 0u);
    // substr(7) skips "Thread-". The difference is exactly 1 only while no other thread draws a
    // default name between the two calls.
    EXPECT_EQ(std::stoll(b.substr(7)), std::stoll(a.substr(7)) + 1);
    std::string full = "AsyncServerSockThread_" + a;
    // Runs on a thread of its own so that the test runner keeps its name. Linux holds 15
    // characters and a terminating zero, so "AsyncServerSockThread_..." is cut to
    // "AsyncServerSock".
    std::thread([&] {
        qorvel::commons::setCurrentThreadName(full);
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf), full.substr(0, 15));
    }).join();
}
