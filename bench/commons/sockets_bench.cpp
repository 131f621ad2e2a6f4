// The socket layer against plain-socket peers on loopback: the asynchronous server's chunks,
// the delimiter reader, the synchronous server's ping-pong, the reconnecting client's packet
// cutting, and the cost of many held connections.
#include "commons/asyncclientsock5/AsyncClientSock5.h"
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/asyncserversock/DelimiterSplitter.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/syncserversock/SyncServerSock.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace qorvel;
using commons::qvBString;

namespace {

// 268,435,456 bytes, which is exactly 4,096 of the 64 KiB blocks that streamFrom sends.
constexpr size_t kStreamBytes = 256u << 20;

// Replaces the library's output writer with one that drops its text, so printing does not add to
// the measured time. It runs before a benchmark creates its server or client.
void quiet() {
    commons::qorvelSettings::initByApp(false, std::nullopt);
    commons::qorvelSettings::getObj();
    commons::qorvelComn::setOutputWriter([](std::string_view) {});
}

// Port 0 asks the system for a free port. The benchmarks read the real one from getLocalAddress()
// after init.
netcore::SocketAddress loopback() {
    return netcore::SocketAddress::resolve("127.0.0.1", 0);
}

// Returns a connected blocking socket that the caller must close. A failed connect ends the
// process, since no measurement could follow.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::abort();
    // Without TCP_NODELAY small writes may be held back until earlier data is acknowledged, and
    // the one-byte ping-pong would measure that delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The caller owns the returned socket. It is already listening on return, so a client thread may
// connect before accept is called: the kernel queues the connection.
int plainListener(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1024);
    // sin_port was left at zero for bind, so the port the system picked has to be asked for here.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// send may take fewer bytes than offered, so the loop goes on from where it stopped: if 40,000 of
// 65,536 bytes are taken, the next call offers 25,536.
void sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a
        // SIGPIPE; the check below then aborts.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            std::abort();
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The last block is cut to what remains of total. Closing the socket is the end mark that the
// receiving side waits for.
void streamFrom(int port, size_t total) {
    int fd = connectTo(port);
    std::vector<uint8_t> block(1 << 16, 'x');
    for (size_t sent = 0; sent < total; sent += block.size())
        sendAll(fd, block.data(), std::min(block.size(), total - sent));
    ::close(fd);
}

// ---- asynchronous server: 256 MiB from one client ----

class Counting : public asyncserversock::AsyncServerSockGlobalCallbacks,
                 public asyncserversock::AsyncServerSockInstanceCallbacks,
                 public std::enable_shared_from_this<Counting> {
public:
    void onAsyncServerSockAccept(
        const std::shared_ptr<asyncserversock::iAsyncServerSockInstance>& c, int32_t) override {
        // The same object serves as the connection's callbacks too. shared_from_this needs it to
        // be owned by a shared_ptr already, which make_shared in the benchmark provides.
        c->init(shared_from_this());
    }
    void onAsyncServerSockData(const std::shared_ptr<asyncserversock::iAsyncServerSockInstance>&,
                               qvBString data, int32_t) override {
        // Atomic because the benchmark's thread reads the total that these callbacks build up.
        bytes.fetch_add(static_cast<size_t>(data.getContentLength()));
    }
    void onAsyncServerSockDisconnect(int32_t) override {
        // The flag changes under the lock that the waiter holds while testing it, so the
        // notification cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        cv.notify_all();
    }
    std::atomic<size_t> bytes{0};
    std::mutex lock;
    std::condition_variable cv;
    // Nothing sets this back to false, so each iteration needs a new Counting object.
    bool ended = false;
};

// One iteration covers the whole life of a server: create, start, receive one client's stream, see
// the disconnect and shut down. Setup and teardown are therefore part of the time, spread over 256
// MiB.
void BM_AsyncServer_Stream256MiB(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        auto rec = std::make_shared<Counting>();
        auto srv = asyncserversock::AsyncServerSock::create(0, rec, loopback(), 1, 50);
        srv->init();
        std::thread client(streamFrom, srv->getLocalAddress().port(), kStreamBytes);
        {
            std::unique_lock<std::mutex> lk(rec->lock);
            // The predicate also covers a disconnect that came before the wait began: the wait
            // then returns at once.
            rec->cv.wait(lk, [&] { return rec->ended; });
        }
        client.join();
        // Compared only after the disconnect callback has been seen; an earlier look could find a
        // stream that is still arriving.
        if (rec->bytes.load() != kStreamBytes)
            state.SkipWithError("bytes lost");
        srv->shutdown();
        (void)srv->awaitThreadsEnded(5000);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
// Wall-clock time is used because this thread mostly sleeps while others do the work, so its own
// CPU time would show little of the cost.
BENCHMARK(BM_AsyncServer_Stream256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Listener setup, thread start and join are inside the timed loop, as they are in the server's
// benchmark.
void BM_PlainRecvLoop_Stream256MiB(benchmark::State& state) {
    for (auto _ : state) {
        int port = 0;
        int lfd = plainListener(port);
        std::thread client(streamFrom, port, kStreamBytes);
        int fd = ::accept(lfd, nullptr, nullptr);
        size_t total = 0;
        for (;;) {
            // Same read size as the server, a fresh buffer each read as the server has.
            std::vector<uint8_t> buf(256);
            // At most 256 bytes come per call, so one stream takes at least 1,048,576 calls. A
            // result of 0 means the client has closed its end.
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
            benchmark::DoNotOptimize(buf.data());
        }
        client.join();
        ::close(fd);
        ::close(lfd);
        if (total != kStreamBytes)
            state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_PlainRecvLoop_Stream256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- delimiter reader: 8-, 32-, 64-byte and 1 MiB tokens ----

std::string tokenStream(size_t tokenSize, size_t total) {
    // The newline counts towards tokenSize: size 8 gives seven letters and one newline.
    std::string token(tokenSize - 1, 't');
    token += '\n';
    std::string out;
    // Appends whole tokens until total is reached. The sizes in use all divide 32 MiB, so the
    // stream is exactly that long and ends with a newline: 4,194,304 tokens of 8 bytes, or 32 of 1
    // MiB.
    while (out.size() < total)
        out += token;
    return out;
}

// Shared by the splitter benchmarks, so that they run on the same sizes and their rows can be
// compared.
void tokenSizes(benchmark::internal::Benchmark* b) {
    for (int size : {8, 32, 64, 1 << 20})
        b->Arg(size);
    b->Unit(benchmark::kMillisecond);
}

// 32 MiB in 64 KiB reads through the splitter; feed hands one read to it and counts the tokens.
template <class Feed>
void splitStream(benchmark::State& state, Feed feed) {
    const size_t tokenSize = static_cast<size_t>(state.range(0));
    const std::string stream = tokenStream(tokenSize, 32u << 20);
    qvBString lf;
    lf.addByte('\n');
    // The delimiter set is built once and shared by the splitters of all iterations.
    auto set = std::make_shared<asyncserversock::DelimiterSet>(std::vector<qvBString>{lf});
    size_t tokens = 0;
    for (auto _ : state) {
        // A new splitter for each pass, so no partial token is carried from one pass into the
        // next.
        asyncserversock::DelimiterSplitter s(set, false, 2u << 20);
        // Tokens of 8, 32 and 64 bytes divide the 65,536-byte read, so none of them is cut by the
        // end of a read. A 1 MiB token spans 16 reads, and just that size tests the joining of
        // pieces.
        for (size_t at = 0; at < stream.size(); at += 65536) {
            size_t n = std::min<size_t>(65536, stream.size() - at);
            (void)feed(s, reinterpret_cast<const uint8_t*>(stream.data()) + at, n, tokens);
        }
    }
    // tokens grows over all iterations, and kAvgIterations divides it by their number, so the row
    // shows tokens per pass: 524,288 for 64-byte tokens. A different figure between the splitters
    // would mean that they did not do the same work.
    state.counters["tokens"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// Each token handed to a sink that takes it as the adapter's does (a token object).
void BM_DelimiterSplitter(benchmark::State& state) {
    splitStream(state, [](asyncserversock::DelimiterSplitter& s, const uint8_t* p, size_t n,
                          size_t& tokens) {
        return s.feed(p, n, [&](qvBString t) {
            // Using the length keeps the compiler from dropping the token as unused.
            benchmark::DoNotOptimize(t.getContentLength());
            ++tokens;
        });
    });
}
BENCHMARK(BM_DelimiterSplitter)->Apply(tokenSizes);

// The same with a sink that only looks at each token: views, no token objects.
void BM_DelimiterSplitterViews(benchmark::State& state) {
    splitStream(state, [](asyncserversock::DelimiterSplitter& s, const uint8_t* p, size_t n,
                          size_t& tokens) {
        return s.feedViews(p, n, [&](std::span<const uint8_t> t) {
            benchmark::DoNotOptimize(t.data());
            ++tokens;
        });
    });
}
BENCHMARK(BM_DelimiterSplitterViews)->Apply(tokenSizes);

// The peer: memchr, each token copied once into a vector of its own (a token cut by the end of
// a read waits in a carry buffer and is copied from there).
void BM_MemchrSplitter(benchmark::State& state) {
    const size_t tokenSize = static_cast<size_t>(state.range(0));
    const std::string stream = tokenStream(tokenSize, 32u << 20);
    size_t tokens = 0;
    for (auto _ : state) {
        // Starts empty for each pass. Between reads it holds the beginning of a token whose
        // newline has not come yet.
        std::string carry;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            size_t n = std::min<size_t>(65536, stream.size() - at);
            const char* p = stream.data() + at;
            const char* end = p + n;
            while (p < end) {
                // The search covers just the rest of this read, since carry never holds a newline.
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
                // No newline is left in this read, so its remainder joins the carry and the next
                // read continues the token.
                if (!nl) {
                    carry.append(p, end);
                    break;
                }
                std::vector<uint8_t> token;
                // With an empty carry the token lies whole in this read and is copied straight
                // out. Otherwise carry is completed first: for a 1 MiB token, 15 reads leave
                // 983,040 bytes there, the 16th adds 65,535, and the token has 1,048,575 bytes
                // without its newline.
                if (carry.empty()) {
                    token.assign(p, nl);
                } else {
                    carry.append(p, nl);
                    token.assign(carry.begin(), carry.end());
                    carry.clear();
                }
                benchmark::DoNotOptimize(token.data());
                ++tokens;
                p = nl + 1;
            }
        }
    }
    state.counters["tokens"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemchrSplitter)->Apply(tokenSizes);

// ---- synchronous server: 1-byte ping-pong ----

constexpr int kPings = 20000;

// Sends the next byte only after the last one has come back, so one byte is under way at a time
// and the result is round-trip cost, not throughput. A connection that ends early aborts the
// process.
void pingPong(int port) {
    int fd = connectTo(port);
    uint8_t b = 'p';
    for (int i = 0; i < kPings; ++i) {
        sendAll(fd, &b, 1);
        if (::recv(fd, &b, 1, MSG_WAITALL) != 1)
            std::abort();
    }
    ::close(fd);
}

// Hands the accepted connection from the server's callback to the benchmark's thread through a
// single slot guarded by lock.
class Handing : public syncserversock::SyncServerSockGlobalCallbacks {
public:
    void onSyncServerSockAccept(
        const std::shared_ptr<syncserversock::SyncServerSockInstance>& c) override {
        std::lock_guard<std::mutex> g(lock);
        conn = c;
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    // Null means that no connection is waiting to be taken.
    std::shared_ptr<syncserversock::SyncServerSockInstance> conn;
};

// The server is started once, outside the timed loop. Each iteration adds a new client thread and
// connection, whose cost is spread over 20,000 round trips.
void BM_SyncServer_PingPong1Byte(benchmark::State& state) {
    quiet();
    auto acc = std::make_shared<Handing>();
    auto srv = syncserversock::SyncServerSock::create(0, acc, loopback(), 50);
    srv->init();
    for (auto _ : state) {
        std::thread client(pingPong, srv->getLocalAddress().port());
        std::shared_ptr<syncserversock::SyncServerSockInstance> c;
        {
            std::unique_lock<std::mutex> lk(acc->lock);
            acc->cv.wait(lk, [&] { return acc->conn != nullptr; });
            // Moving empties the slot, so the next iteration waits for its own client instead of
            // finding this connection again.
            c = std::move(acc->conn);
        }
        // An exception that left the loop here would destroy client while it is still joinable,
        // which ends the process. It is caught so that the join below is reached.
        try {
            for (int i = 0; i < kPings; ++i) {
                auto d = c->readData(0);
                if (d)
                    c->sendData(*d);
            }
        } catch (const std::exception&) {
            state.SkipWithError("connection ended");
        }
        client.join();
        c->close();
    }
    srv->shutdown();
    // One item is one round trip, 20,000 for each iteration.
    state.SetItemsProcessed(state.iterations() * kPings);
}
BENCHMARK(BM_SyncServer_PingPong1Byte)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listener stays open across iterations, as the server does in the benchmark above, and each
// iteration accepts one new client.
void BM_PlainSocket_PingPong1Byte(benchmark::State& state) {
    int port = 0;
    int lfd = plainListener(port);
    for (auto _ : state) {
        std::thread client(pingPong, port);
        int fd = ::accept(lfd, nullptr, nullptr);
        // connectTo sets this option on the client's end only; the echoing end needs it too, or
        // its replies could be delayed.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (int i = 0; i < kPings; ++i) {
            // A fresh buffer of the server's read size per read, as readData has.
            std::vector<uint8_t> buf(1600);
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            // Echoes exactly the bytes received, which is one here because the client waits for
            // each reply.
            sendAll(fd, buf.data(), static_cast<size_t>(n));
        }
        client.join();
        ::close(fd);
    }
    ::close(lfd);
    state.SetItemsProcessed(state.iterations() * kPings);
}
BENCHMARK(BM_PlainSocket_PingPong1Byte)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reconnecting client: three frames per read ----

constexpr size_t kFrame = 100;           // one length byte and 99 bytes
// 200,000 blocks of 300 bytes make 600,000 frames and 60,000,000 bytes.
constexpr size_t kFrameBlocks = 200000;  // three frames each
constexpr size_t kFrameBytes = kFrameBlocks * 3 * kFrame;

// Serves one connection and then closes it; that close is how the reading side learns that all
// frames were sent.
void serveFrames(int lfd) {
    int fd = ::accept(lfd, nullptr, nullptr);
    std::vector<uint8_t> three(3 * kFrame, 'f');
    // Puts the value 99 at offsets 0, 100 and 200. The length byte does not count itself and holds
    // at most 255, so kFrame must not exceed 256.
    for (size_t i = 0; i < 3; ++i)
        three[i * kFrame] = static_cast<uint8_t>(kFrame - 1);
    for (size_t i = 0; i < kFrameBlocks; ++i)
        sendAll(fd, three.data(), three.size());
    ::close(fd);
}

// Cuts frames from the client's received bytes and signals the end of the connection the way
// Counting does, with a flag set under the lock.
class FrameCounter : public asyncclientsock5::AsyncClientSock5Callbacks {
public:
    void onClientSockConnectError(const std::exception_ptr&) override {}
    void onClientSockConnectedToServer() override {}
    void onClientSockDisconnectedFromServer(
        const asyncclientsock5::ACSDisconnectionReasonType&) override {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        cv.notify_all();
    }
    // Takes one frame per call and returns the number of bytes used, or 0 while the frame is
    // incomplete. Given 250 bytes it returns 100; given 50 it returns 0. The count is tested
    // first, so b[0] is not read from an empty span.
    int32_t onClientSockReceivedData(std::span<const uint8_t> b, int32_t count) override {
        if (count < 1 || count < 1 + b[0])
            return 0;
        // Relaxed order is enough for a plain counter; the benchmark reads it after it has seen
        // ended under the lock.
        frames.fetch_add(1, std::memory_order_relaxed);
        return 1 + b[0];
    }
    std::atomic<size_t> frames{0};
    std::mutex lock;
    std::condition_variable cv;
    bool ended = false;
};

// Each iteration uses a new listener, serving thread and client. The listener exists before the
// client starts, so the connect finds an open port even if the serving thread has not reached
// accept.
void BM_AsyncClient_ThreeFramesPerRead(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        int port = 0;
        int lfd = plainListener(port);
        std::thread server(serveFrames, lfd);
        auto counter = std::make_shared<FrameCounter>();
        auto c = asyncclientsock5::AsyncClientSock5::create(counter);
        c->setDestServerInfo("127.0.0.1", port);
        // serveFrames speaks plain TCP and could not answer a TLS handshake.
        c->disableSSL();
        // A read buffer of three frames, so each read brings three.
        c->setBufferInitialSizeBytes(
            3 * kFrame + asyncclientsock5::AsyncClientSock5::ENLARGEBUFFERONFREESPACEBELOWBYTES);
        c->init();
        {
            std::unique_lock<std::mutex> lk(counter->lock);
            counter->cv.wait(lk, [&] { return counter->ended; });
        }
        c->shutdownSync(5000);
        server.join();
        ::close(lfd);
        // Expects 60,000,000 / 100 = 600,000 frames, so a lost or wrongly cut frame fails the run
        // instead of passing as a fast result.
        if (counter->frames.load() != kFrameBytes / kFrame)
            state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_AsyncClient_ThreeFramesPerRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same work by hand: read behind the bytes left over, cut every complete frame from the front,
// and move the rest down.
void BM_RecvMemmove_ThreeFramesPerRead(benchmark::State& state) {
    for (auto _ : state) {
        int port = 0;
        int lfd = plainListener(port);
        std::thread server(serveFrames, lfd);
        int fd = connectTo(port);
        // 310 bytes, three frames and ten spare. At most 99 bytes of an incomplete frame stay
        // behind, so recv has room for at least 211; with no room it would return 0, which would
        // look like the end of the stream.
        std::vector<uint8_t> buf(3 * kFrame + 10);
        size_t have = 0, frames = 0;
        for (;;) {
            ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
            // A full read of 310 bytes gives three frames, moving 210, 110 and then 10 bytes to
            // the front. Those 10 wait for the next read.
            for (;;) {
                if (have < 1 || have < 1u + buf[0])
                    break;
                size_t used = 1u + buf[0];
                // memmove rather than memcpy, because source and target overlap when more than one
                // frame's length remains.
                std::memmove(buf.data(), buf.data() + used, have - used);
                have -= used;
                ++frames;
            }
        }
        ::close(fd);
        server.join();
        ::close(lfd);
        if (frames != kFrameBytes / kFrame)
            state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_RecvMemmove_ThreeFramesPerRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- 1,000 connections held open ----

long statusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // rfind with position 0 is a test for a prefix. stol skips the blanks after the key and stops
    // at the unit, so a line "VmRSS: 5120 kB" gives 5120. A key that is not found gives 0.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// Measures what an open, silent connection costs in threads and resident memory. The clients live
// in the same process, so whatever user memory their side takes is counted as well.
void BM_AsyncServer_1000Connections(benchmark::State& state) {
    quiet();
    constexpr int kConns = 1000;
    for (auto _ : state) {
        auto rec = std::make_shared<Counting>();
        auto srv = asyncserversock::AsyncServerSock::create(0, rec, loopback(), 1, 1024);
        srv->init();
        // Taken after init, so that threads and memory the server needs without connections stay
        // out of the per-connection figures.
        long threads0 = statusField("Threads:");
        long rss0 = statusField("VmRSS:");
        std::vector<int> fds;
        for (int i = 0; i < kConns; ++i)
            fds.push_back(connectTo(srv->getLocalAddress().port()));
        // connect can return while the connection still waits in the listen queue, so the loop
        // waits until the server itself counts all 1,000.
        while (srv->getInstanceCount() < kConns)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Leaves time for work that follows an accept to settle before the second reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long threads1 = statusField("Threads:");
        long rss1 = statusField("VmRSS:");
        // 1,000 more threads give 1.0 here; 8,000 KiB more resident memory gives 8 in the next
        // counter.
        state.counters["threads_per_conn"] = double(threads1 - threads0) / kConns;
        state.counters["rss_KiB_per_conn"] = double(rss1 - rss0) / kConns;
        for (int fd : fds)
            ::close(fd);
        srv->shutdown();
        (void)srv->awaitThreadsEnded(10000);
    }
}
// The counters are assigned, not summed, so with more iterations the last one would overwrite the
// others.
BENCHMARK(BM_AsyncServer_1000Connections)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
