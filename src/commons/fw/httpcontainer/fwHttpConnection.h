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
// HTTP/1.x", a line not ended by CR LF, a bare CR or a NUL, an obs-fold line, a line without
// a colon or with an empty or non-token name, two Host lines, a Content-Length that is not
// digits alone or that differs from another one, any Transfer-Encoding other than one
// "chunked", Content-Length together with Transfer-Encoding, a head over 64 KiB), 400 as
// well for a chunked body whose framing is malformed; 413 for a declared length over the
// limit; 400 for a missing Host and 421 for a Host not among `hostNames` when that list is
// set; 503 for a client address whose queue of waiting connections is full.
//
// Threading: process_and_close_socket runs on a worker of the server's task queue, one
// connection per worker for the connection's whole life, and the request handler runs on that
// worker; it reaches its connection through fwHttpConnection::current(). The per-client counts
// are shared by all workers under their own lock.
#pragma once

#include "commons/qvThreadSafety.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qorvel::fw::httpcontainer {

struct fwHttpConnectionLimits {
    size_t maxBodyBytes = 1 << 20;
    // Connections of one client address served at once; further ones wait, without a worker,
    // until one of them ends (sixteen times as many at most; beyond that they are answered 503).
    size_t maxConnectionsPerClient = 128;
    // Empty: any Host. Otherwise the names (optionally "name:port") the server answers to.
    std::vector<std::string> hostNames;
};

// True when the Host value ("name" or "name:port") matches an entry of hostNames, ignoring
// case: an entry with a port matches that port only; one without a port matches the name on
// any port, or with anyPort false only a value without a port.
[[nodiscard]] bool fwHostIsListed(std::string_view host, const std::vector<std::string>& hostNames,
                                  bool anyPort = true);
// The port of a Host value; none without one (or when the value is malformed).
[[nodiscard]] std::optional<std::string_view> fwHostPort(std::string_view host);

// One accepted socket as cpp-httplib's parser reads it. Owns nothing: the socket is closed by
// the server's loop.
class fwHttpConnection final : public httplib::Stream {
public:
    enum class Head { Ready, Refused, Closed };

    fwHttpConnection(int fd, const fwHttpConnectionLimits& limits, time_t readTimeoutSec,
                     time_t writeTimeoutSec);

    // The connection whose request the calling worker is serving; null outside a request.
    [[nodiscard]] static fwHttpConnection* current();

    // Waits up to timeoutSec for the next request (while the listening socket is open and, when
    // given, yield says no), reads its head and checks it; a refused head has been answered.
    [[nodiscard]] Head nextHead(time_t timeoutSec, const std::atomic<int>& listenSocket,
                                const std::function<bool()>& yield = nullptr);
    // After a request: true when the connection cannot serve another one (its body was not
    // read to its end, its limit was passed, or closing was asked for).
    [[nodiscard]] bool mustClose() const;
    void closeAfterResponse() { gCloseAsked = true; }
    // The request's head announces a body (a length above zero, or chunks).
    [[nodiscard]] bool declaresBody() const { return gBody != Body::None; }
    // The body passed the size limit (the read that would have passed it failed).
    [[nodiscard]] bool bodyTooLarge() const { return gBodyTooLarge; }
    // Sends what the response has written so far (see write); false when the peer is gone.
    bool flush() { return flushPending(); }
    // Writes a short plain-text answer with "Connection: close".
    void refuse(int status, std::string_view reason, std::string_view text);
    // Stops sending and reads what the client still sends, within bounds, so that it reads
    // the answer instead of a reset.
    void drainBeforeClose();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    // Pieces that fit in a small buffer wait there; a larger one goes out with them in one
    // send. What waits is sent by flush(), before the next read and before closing.
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return gFd; }

private:
    friend class fwHttpStrictServer;
    enum class Body { None, Length, Chunked, Done, Failed };
    enum class Chunk { Size, Ext, SizeLf, Data, DataCr, DataLf, LastCr, LastLf };

    // Waits up to timeoutSec for bytes, then reads them; false at the end or on a timeout.
    bool fill(time_t timeoutSec);
    // Reads what the socket holds (poll said it is readable); false at the end.
    bool receive();
    bool sendAll(const char* a, size_t aSize, const char* b, size_t bSize) const;
    bool flushPending() const;
    [[nodiscard]] int checkHead(std::string_view head);
    // How many of the n buffered bytes the body may hand out now; marks the end or a failure.
    size_t admitBody(const char* data, size_t n);

    const int gFd;
    const fwHttpConnectionLimits& gLimits;
    const time_t gReadTimeoutSec;
    const time_t gWriteTimeoutSec;
    // Bytes read from the socket; those before gPos have been handed to the parser.
    std::string gBuf;
    size_t gPos = 0;
    bool gEof = false;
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

// cpp-httplib's server over fwHttpConnection, with the per-client share.
class fwHttpStrictServer : public httplib::Server {
public:
    explicit fwHttpStrictServer(fwHttpConnectionLimits limits) : gLimits(std::move(limits)) {}
    // After binding: cpp-httplib listens with a backlog of 5, so a burst of connections (one
    // client's, refused a moment later) would make other visitors' connects wait for SYN
    // retransmission, a second and more.
    void widenBacklog();

private:
    enum class Admission { Served, Waiting, Refused };
    struct Client {
        size_t served = 0;
        // Accepted sockets waiting, without a worker, for one of the client's served ones to end.
        std::deque<int> waiting;
    };

    bool process_and_close_socket(socket_t sock) override;
    Admission admit(const std::string& client, int fd);
    // The client's next waiting socket, or INVALID_SOCKET, giving back its place in the share.
    int nextWaiting(const std::string& client);
    bool hasWaiting(const std::string& client);
    // Serves one connection to its end (an idle kept-alive one ends early when another of the
    // client's waits) and closes it.
    bool serveConnection(int fd, const std::string& client);

    const fwHttpConnectionLimits gLimits;
    commons::qvMutex gClientsLock;
    std::unordered_map<std::string, Client> gClients QV_GUARDED_BY(gClientsLock);
    // Sockets waiting in any client's queue: read without the lock between every two requests
    // of every connection, the lock is taken only when some connection waits.
    std::atomic<size_t> gWaitingTotal{0};
};

}  // namespace qorvel::fw::httpcontainer
