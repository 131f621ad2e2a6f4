// The connection layer of the web container: cpp-httplib's server with a socket loop of our
// own. cpp-httplib's parser is lenient where leniency lets a request be framed differently by
// a proxy in front (it skips header lines it cannot parse, lets the first of two lengths win,
// ignores codings it does not know, reads chunked bodies without a limit), so each connection
// is read through an fwHttpConnection, which
// - takes every request head off the socket itself and checks it before the parser sees it
//   (refusals below, each answered at once and followed by closing the connection),
// - counts each body against the size limit as it arrives: a declared length, or the data of
//   a chunked body (decoded here, strictly), failing the read once the limit is passed,
// - serves at most `maxConnectionsPerClient` connections of one client address at once; the
//   client's further connections wait in a queue of their own, holding a descriptor but no
//   worker, and are served in order as the client's served ones end.
//
// Refusals: 400 for a malformed head (a request line that is not "METHOD SP target SP
// HTTP/1.x", a line not ended by CR LF (answered as soon as a bare LF arrives), a bare CR or a
// NUL, an obs-fold line, a line without a colon or with an empty or non-token name, two Host
// lines or an empty one, an HTTP/1.1 head without a Host line, an "http://" or "https://"
// target without a host or with user info, a Content-Length that is not digits alone or that
// differs from another one, any Transfer-Encoding other than one "chunked", Content-Length
// together with Transfer-Encoding, a head over 64 KiB), 400 as well for a chunked body whose
// framing is malformed; 413 for a declared length over the limit; 400 for an HTTP/1.0 head
// naming no host and 421 for a Host not among `hostNames` when that list is set; 503 for a
// client address whose queue of waiting connections is full. Empty lines before a request
// line are skipped.
//
// Threading: see fwHttpServer.h. A connection belongs to one thread at a time: the accepting
// thread, the head reader, or the worker serving its request; the request handler reaches its
// connection through fwHttpConnection::current(). The per-client counts are shared under
// their own lock.
#pragma once

#include "commons/fw/fwWebServerSettings.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qorvel::fw::httpcontainer {

struct fwHttpConnectionLimits {
    size_t maxBodyBytes = fwWebServerDefault::maxBodyBytes;
    // Connections of one client address served at once; further ones wait, without a worker,
    // until one of them ends (sixteen times as many at most; beyond that they are answered 503).
    size_t maxConnectionsPerClient = 128;
    // Empty: any Host. Otherwise the names (optionally "name:port") the server answers to.
    std::vector<std::string> hostNames;
    // A head must be complete this long after its first byte (a new connection's: after it
    // was accepted).
    int64_t headTimeoutMs = fwWebServerDefault::headTimeoutMs;
    // A kept-alive connection waits this long for the next request's first byte.
    int64_t keepAliveIdleMs = fwWebServerDefault::keepAliveIdleMs;
    // Connections waiting for a head, over all clients; beyond it the longest waiting one is
    // closed.
    size_t maxWaitingConnections = fwWebServerDefault::maxWaitingConnections;
    // Workers kept ready; more are started while all are busy, up to maxWorkers, and each of
    // those ends after workerIdleMs without a request.
    size_t workers = fwWebServerDefault::threads;
    size_t maxWorkers = 1024;
    int64_t workerIdleMs = fwWebServerDefault::workerIdleMs;
    // A request body must be whole this long after its head, plus one second for every
    // minBodyBytesPerSec bytes received: a body trickling in below that rate is closed.
    int64_t bodyTimeoutMs = fwWebServerDefault::bodyTimeoutMs;
    uint64_t minBodyBytesPerSec = fwWebServerDefault::minBodyBytesPerSec;
    // Likewise for writing a response to a client that reads slowly.
    int64_t responseTimeoutMs = fwWebServerDefault::responseTimeoutMs;
    uint64_t minResponseBytesPerSec = fwWebServerDefault::minResponseBytesPerSec;
    // Response bytes the socket did not take at once, held until the client reads them: per
    // client address and over all. A response past either bound is dropped and its connection
    // closed.
    uint64_t maxHeldResponseBytesPerClient = fwWebServerDefault::maxHeldResponseBytesPerClient;
    uint64_t maxHeldResponseBytes = fwWebServerDefault::maxHeldResponseBytes;
    // Response bodies past kFreeBodyBytes built at once, over all and per client address; a
    // further one waits for a place up to responseTimeoutMs (while its client is there), then
    // is dropped.
    size_t maxLargeResponseBuilds = fwWebServerDefault::maxLargeResponseBuilds;
    size_t maxLargeResponseBuildsPerClient = fwWebServerDefault::maxLargeResponseBuildsPerClient;
    // Decides the deadlines above (tests replace it).
    std::shared_ptr<commons::qvClock> clock = commons::qvClock::system();
};

// True when the Host value ("name" or "name:port") matches an entry of hostNames, ignoring
// case: an entry with a port matches that port only; one without a port matches the name on
// any port, or with anyPort false only a value without a port.
[[nodiscard]] bool fwHostIsListed(std::string_view host, const std::vector<std::string>& hostNames,
                                  bool anyPort = true);
// Has the C library allocator's free memory given back to the system soon (after a large
// response, or once most of many waiting connections are gone), on the process's
// fwMemoryReturner: the caller does not wait for the walk over the arenas.
void fwGiveBackFreeMemory();
// After a request: a large response has the free memory given back soon (as above); a pool
// that has just become idle has the returner look at once whether the process grew; any other
// request costs nothing here (the returner looks every second on its own).
enum class fwHeldMemory { Large, Request, Idle };
void fwGiveBackHeldMemory(fwHeldMemory after);

// Gives the allocator's free memory back to the system on a thread of its own, so that no
// request waits for the walk over the arenas (which holds their locks and, on a heap that
// large pages left in pieces, takes milliseconds). It gives back when asked to, and when the
// resident size has grown by `growthBytes` over the lowest since it last gave back, looked at
// every `lookEveryMs` and when asked to; it looks at most once per `minGapMs`. Free memory that
// cannot go back (in pieces among memory in use) is thus walked once, not at every look.
// Takes the clock, how to read the resident size and how to give back; any thread may ask.
class fwMemoryReturner {
public:
    struct Settings {
        int64_t lookEveryMs = 1000;
        int64_t minGapMs = 100;
        // What a request may leave free in the arenas, over all threads.
        size_t growthBytes = 16u << 20;
    };
    fwMemoryReturner(std::shared_ptr<commons::qvClock> clock, std::function<size_t()> residentBytes,
                     std::function<void()> giveBack, Settings settings);
    ~fwMemoryReturner();
    fwMemoryReturner(const fwMemoryReturner&) = delete;
    fwMemoryReturner& operator=(const fwMemoryReturner&) = delete;

    // Gives back soon, grown or not.
    void giveBackSoon() { ask(gGiveBackAsked); }
    // Looks at the resident size soon.
    void lookSoon() { ask(gLookAsked); }
    // The process's own (never destroyed), on the system clock and the C library's allocator.
    [[nodiscard]] static fwMemoryReturner& process();

private:
    // Wakes the thread the first time after it last looked: one atomic read otherwise.
    void ask(std::atomic<bool>& flag);
    void run();

    const std::shared_ptr<commons::qvClock> gClock;
    const std::function<size_t()> gResidentBytes;
    const std::function<void()> gGiveBack;
    const Settings gSettings;
    std::atomic<bool> gGiveBackAsked{false};
    std::atomic<bool> gLookAsked{false};
    commons::qvMutex gLock;
    std::condition_variable gWake;
    bool gStopping QV_GUARDED_BY(gLock) = false;
    // The returner's thread alone: the lowest resident size since it last gave back.
    size_t gLowest = 0;
    std::thread gThread;
};
// The port of a Host value; none without one (or when the value is malformed).
[[nodiscard]] std::optional<std::string_view> fwHostPort(std::string_view host);

// When a phase a client paces (its body, reading the response) must end: graceMs after it
// began, plus a second for each minBytesPerSec bytes it has moved.
[[nodiscard]] int64_t fwRateDeadline(int64_t beganMs, int64_t graceMs, uint64_t bytes,
                                     uint64_t minBytesPerSec);

// One accepted socket as cpp-httplib's parser reads it. Owns nothing: the socket is closed by
// the server's loop.
class fwHttpConnection final : public httplib::Stream {
public:
    enum class Head { Ready, Refused };
    // Where the body of a checked head stands: nothing more to wait for (no body, a refused
    // head, a whole or failed body, a client waiting for "100 Continue"), or still arriving.
    enum class BodyWait { None, Arriving };
    // Where writing the held part of a response stands.
    enum class Send { Done, More, Failed };
    // Takes (positive) or gives back (negative) room for held response bytes; false when the
    // room is not there.
    using Reserve = std::function<bool(int64_t)>;
    // Takes (true) or gives back (false) a place for building a large body; taking waits for
    // one and is false when none came in time or the client is gone.
    using BuildPlace = std::function<bool(const fwHttpConnection&, bool)>;
    // Where the bytes received so far stand: a head still arriving, a whole head, or one that
    // cannot become valid (a bare LF, or 64 KiB without its end).
    enum class Scan { Partial, Whole, Malformed };
    // Reads into the buffer at most the given bytes: how many, 0 at the end, -1 on an error
    // (errno EAGAIN when nothing is there yet).
    using Source = std::function<ssize_t(char*, size_t)>;

    fwHttpConnection(int fd, const fwHttpConnectionLimits& limits, time_t readTimeoutSec,
                     time_t writeTimeoutSec, Reserve reserve = nullptr, BuildPlace place = nullptr);
    // Reads from source instead of a socket and writes nowhere (the reader alone, for tests).
    fwHttpConnection(Source source, const fwHttpConnectionLimits& limits);
    // Gives back the room of what it still holds.
    ~fwHttpConnection() override;
    fwHttpConnection(const fwHttpConnection&) = delete;
    fwHttpConnection& operator=(const fwHttpConnection&) = delete;

    // The connection whose request the calling worker is serving; null outside a request.
    [[nodiscard]] static fwHttpConnection* current();

    // Drops the last request's bytes and state, ready for the next head.
    void beginRequest();
    // Reads what the socket holds now without waiting; false at its end or on an error.
    bool receive();
    // Looks at the bytes received since beginRequest (skipping empty lines before the request
    // line).
    [[nodiscard]] Scan scanHead();
    // After a scan that was not Partial: checks the head and answers a refused one.
    [[nodiscard]] Head takeHead();
    // After a Whole scan: checks the head (once; takeHead answers a refusal) and admits the
    // body bytes received so far; `nowMs` starts the body's deadline at the first call.
    [[nodiscard]] BodyWait awaitBody(int64_t nowMs);
    // While the body arrives: when it must be whole, and its bytes held.
    [[nodiscard]] int64_t bodyDeadline() const;
    [[nodiscard]] size_t bodyBytesHeld() const { return gAdmitEnd - gPos - gHeadBytes; }
    // True when the peer has reset or fully closed the connection (no answer can reach it).
    [[nodiscard]] bool peerGone() const;
    // Bytes received and not yet handed out, and whether the peer has ended its side.
    [[nodiscard]] size_t buffered() const { return gBuf.size() - gPos; }
    [[nodiscard]] bool ended() const { return gEof; }
    // The bytes the last whole head took on the wire, with the empty lines before it.
    [[nodiscard]] size_t headBytesReceived() const { return gSkipped + gWireHeadBytes; }
    // Gives back the buffers' room while the connection waits between requests.
    void releaseBuffers();

    // After a request: true when the connection cannot serve another one (its body was not
    // read to its end, its limit was passed, or closing was asked for).
    [[nodiscard]] bool mustClose() const;
    void closeAfterResponse() { gCloseAsked = true; }
    // The request's head announces a body (a length above zero, or chunks).
    [[nodiscard]] bool declaresBody() const { return gBody != Body::None; }
    // The body passed the size limit (the read that would have passed it failed).
    [[nodiscard]] bool bodyTooLarge() const { return gBodyTooLarge; }
    // Sends what the response has written so far as far as the socket takes it now, holding
    // the rest (see write); false when the peer is gone or the rest finds no room.
    bool flush();
    // Part of the response waits for the client to read it (see sendHeld).
    [[nodiscard]] bool holdsResponse() const { return gHeldPos < gHeld.size(); }
    // Sends what the socket takes now of the held response, giving its room back once all
    // went.
    [[nodiscard]] Send sendHeld();
    // When the held response must be sent: `responseTimeoutMs` after the response began to be
    // held, plus the rate's allowance for what went.
    [[nodiscard]] int64_t sendDeadline() const;
    // Room for a response body of `bytes` while it is built, counted as held bytes are (the
    // first kFreeBodyBytes need none), and a place among the large bodies built at once (waited
    // for when none is free); the room now reserved (at least `bytes`), or 0 when it or the
    // place is not there. Given back by releaseBody once the body is written, and at the next
    // request.
    static constexpr size_t kFreeBodyBytes = 64 * 1024;
    [[nodiscard]] size_t reserveBody(size_t bytes);
    void releaseBody();
    // A short answer sent before the connection closes: plain text, or a small page for the
    // refusals a visitor's browser shows (a form too large, a wrong host name).
    struct Refusal {
        int status;
        std::string_view reason;
        std::string_view text;
        std::string_view contentType;
    };
    static constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";
    static constexpr std::string_view kHtml = "text/html; charset=UTF-8";
    static constexpr Refusal kBadRequest{400, "Bad Request", "Bad request\n", kPlainText};
    static constexpr Refusal kHeadTooLarge{400, "Bad Request", "Request head too large\n",
                                           kPlainText};
    static constexpr Refusal kBodyTooLarge{
        413, "Payload Too Large",
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Request too large</title>\n</head>\n<body>\n<h1>Request too large</h1>\n"
        "<p>What was sent is larger than this server takes. Go back and send less, or fewer or "
        "smaller files.</p>\n</body>\n</html>\n",
        kHtml};
    static constexpr Refusal kUnknownHost{
        421, "Misdirected Request",
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Unknown host</title>\n</head>\n<body>\n<h1>Unknown host</h1>\n"
        "<p>This server does not answer to the host name in the address. Use the address of "
        "the site as it was given to you.</p>\n</body>\n</html>\n",
        kHtml};
    static constexpr Refusal kTooManyConnections{
        503, "Service Unavailable", "Too many connections from your address\n", kPlainText};
    // Writes the refusal with "Connection: close".
    void refuse(const Refusal& refusal);
    // Stops sending and reads what the client still sends, within bounds, so that it reads
    // the answer instead of a reset.
    void drainBeforeClose();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    // Pieces that fit in a small buffer wait there; a larger one goes out with them in one
    // send, as far as the socket takes it without waiting; the rest is held (counted against
    // the client's and the server's room) and sent by the head reader as the client reads.
    // What waits is sent by flush(), before the next read and before closing.
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return gFd; }

private:
    enum class Body { None, Length, Chunked, Done, Failed };
    enum class Chunk { Size, ExtSpace, Ext, SizeLf, Data, DataCr, DataLf, LastCr, LastLf };

    // The parts of a head: its lines, and what its fields say of its framing.
    struct Fields {
        std::optional<std::string_view> length;
        std::optional<std::string_view> host;
        size_t hostLine = 0;
        int transferEncodings = 0;
        int hosts = 0;
    };
    // Waits up to timeoutSec (and not past the body's deadline) for bytes, then reads them;
    // false at the end or on a timeout.
    bool fill(time_t timeoutSec);
    bool waitReadable(int timeoutMs) const;
    bool sendAll(const char* a, size_t aSize, const char* b, size_t bSize) const;
    // Sends without waiting; the bytes sent, or -1 when the peer is gone.
    ssize_t sendNow(const char* a, size_t aSize, const char* b, size_t bSize) const;
    // Keeps bytes the socket did not take, within the room reserved for them.
    bool hold(const char* data, size_t n) const;
    bool flushPending() const;
    // The refusal a complete head earns, or nullptr when it is sound; checks once.
    [[nodiscard]] const Refusal* checkedHead();
    [[nodiscard]] const Refusal* checkHead(std::string_view head);
    [[nodiscard]] static const Refusal* splitLines(std::string_view head,
                                                   std::vector<std::string_view>& lines);
    [[nodiscard]] const Refusal* readFields(const std::vector<std::string_view>& lines,
                                            Fields& fields);
    [[nodiscard]] const Refusal* checkHost(std::string_view requestLine, Fields& fields,
                                           std::string_view& authority,
                                           std::string_view& originForm, bool& absolute) const;
    [[nodiscard]] const Refusal* frameBody(const Fields& fields);
    [[nodiscard]] const Refusal* rewriteAbsolute(const std::vector<std::string_view>& lines,
                                                 const Fields& fields, std::string_view authority,
                                                 std::string_view originForm);
    // Admits the body bytes received and not yet looked at; marks the end or a failure.
    void admitReceived();
    // How many of the n buffered bytes the body may hand out now; marks the end or a failure.
    size_t admitBody(const char* data, size_t n);
    // One byte of a chunk's framing (size line, extension, the CR LF around its data, the
    // last chunk's end): false when the framing is malformed.
    bool chunkFramingByte(char c);

    const int gFd;
    const Source gSource;
    const fwHttpConnectionLimits& gLimits;
    const time_t gReadTimeoutSec;
    const time_t gWriteTimeoutSec;
    // Bytes read from the socket; those before gPos have been handed to the parser.
    std::string gBuf;
    size_t gPos = 0;
    bool gEof = false;
    // The head scan: bytes looked at so far, the head's length once whole, and why it cannot
    // be (Malformed).
    size_t gScanned = 0;
    size_t gSkipped = 0;
    size_t gWireHeadBytes = 0;
    size_t gHeadBytes = 0;
    Scan gScan = Scan::Partial;
    // This request: head bytes still to hand out, then its body.
    size_t gHeadLeft = 0;
    Body gBody = Body::None;
    uint64_t gBodyLeft = 0;
    uint64_t gBodyTotal = 0;
    Chunk gChunk = Chunk::Size;
    uint64_t gChunkLeft = 0;
    size_t gChunkDigits = 0;
    size_t gChunkLineBytes = 0;
    bool gBodyTooLarge = false;
    bool gCloseAsked = false;
    // The head checked once (by the reader or the worker), and its verdict.
    bool gHeadChecked = false;
    const Refusal* gRefusal = nullptr;
    bool gExpectsContinue = false;
    // Body bytes admitted end here (gBuf's index); the body's deadline started then.
    size_t gAdmitEnd = 0;
    int64_t gBodyBeganMs = -1;
    // The response bytes the socket did not take, sent from gHeldPos on; the room reserved.
    // (mutable as gOut is: the blocking flush before a read sends them first.)
    const Reserve gReserve;
    mutable std::string gHeld;
    mutable size_t gHeldPos = 0;
    mutable int64_t gHeldBeganMs = 0;
    mutable size_t gBodyReserved = 0;
    const BuildPlace gPlace;
    bool gBuilding = false;
    // The socket's two addresses, asked of the kernel once: cpp-httplib asks for both at every
    // request, and they do not change while the connection lives.
    struct Address {
        bool known = false;
        std::string ip;
        int port = 0;
    };
    mutable Address gRemote;
    mutable Address gLocal;
    // Small writes of the response not sent yet, so that its head goes out with its body in one
    // send (mutable: is_readable, const in the stream interface, sends them before it waits).
    mutable std::string gOut;
};

// cpp-httplib's server over fwHttpConnection, with the per-client share, the head reader and
// the worker pool (see fwHttpServer.h for how they share the work).
class fwHttpStrictServer : public httplib::Server {
public:
    explicit fwHttpStrictServer(fwHttpConnectionLimits limits);
    ~fwHttpStrictServer() override;
    // After binding: cpp-httplib listens with a backlog of 5, so a burst of connections (one
    // client's, refused a moment later) would make other visitors' connects wait for SYN
    // retransmission, a second and more.
    void widenBacklog();
    // Threads of the worker pool now, and connections waiting for a head (for tests and
    // figures).
    [[nodiscard]] size_t workerCount() const;
    [[nodiscard]] size_t waitingCount() const;
    // Response bytes held for clients that have not read them yet, and connections whose
    // request waits for a worker.
    [[nodiscard]] size_t heldResponseBytes();
    [[nodiscard]] size_t queuedCount() const;
    // Large bodies waiting for a place to be built.
    [[nodiscard]] size_t buildsWaitingCount();

private:
    class Workers;
    class HeadReader;
    class AcceptQueue;
    enum class Admission { Served, Waiting, Refused };
    struct Client {
        size_t served = 0;
        // Response bytes its connections hold for it (see reserveHeld).
        int64_t heldBytes = 0;
        // Its large bodies being built (see takeBuildPlace).
        size_t builds = 0;
        // Accepted sockets waiting, without a worker, for one of the client's served ones to end.
        std::deque<int> waiting;
    };
    // A served connection, handed between the head reader and the workers.
    struct Link;

    bool process_and_close_socket(socket_t sock) override;
    Admission admit(const std::string& client, int fd);
    // The client's next waiting socket, or INVALID_SOCKET, giving back its place in the share.
    int nextWaiting(const std::string& client);
    bool hasWaiting(const std::string& client);
    // Serves the requests whose heads are whole, then hands the link back to the head reader
    // or closes it. On a worker.
    void serve(std::unique_ptr<Link> link);
    // Closes the link's socket and serves the client's next waiting socket in its place.
    void finish(std::unique_ptr<Link> link);
    std::unique_ptr<Link> linkFor(int fd, std::string client);
    // Takes or gives back room for held response bytes, within the client's and the server's
    // bounds.
    bool reserveHeld(const std::string& client, int64_t bytes);
    // Takes a place for building a large body, within the client's and the server's bounds,
    // waiting while the connection's client is there (up to responseTimeoutMs); or gives one
    // back.
    bool takeBuildPlace(const std::string& client, const fwHttpConnection& conn);
    void giveBuildPlace(const std::string& client);
    // Waits a moment on the worker for the next request's head; true once it is whole (or
    // malformed).
    static bool awaitNextHead(fwHttpConnection& conn);
    void startServing();
    void stopServing();

    const fwHttpConnectionLimits gLimits;
    commons::qvMutex gClientsLock;
    std::unordered_map<std::string, Client> gClients QV_GUARDED_BY(gClientsLock);
    int64_t gHeldBytes QV_GUARDED_BY(gClientsLock) = 0;
    size_t gBuilds QV_GUARDED_BY(gClientsLock) = 0;
    size_t gBuildsWaiting QV_GUARDED_BY(gClientsLock) = 0;
    // Signalled when a build place is given back.
    std::condition_variable gBuildFreed;
    // Sockets waiting in any client's queue: read without the lock by the head reader's
    // rounds, the lock is taken only when some connection waits.
    std::atomic<size_t> gWaitingTotal{0};
    std::unique_ptr<Workers> gWorkers;
    std::unique_ptr<HeadReader> gHeads;
};

}  // namespace qorvel::fw::httpcontainer
