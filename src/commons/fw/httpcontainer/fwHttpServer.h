// The web container over cpp-httplib: an HTTP server whose requests reach one handler as
// ContainerRequest / ContainerResponse, with our own session manager and our own ordered
// parameter decoding (the query from the raw target, url-encoded bodies through a content
// reader, capped in size). Usable by any application.
//
// Threading model: three kinds of threads share the work, so that waiting for a client's
// bytes never costs a worker.
// - The accepting thread (start() runs it; listen() is it) admits each new connection to its
//   client's share (below) and hands it to the head reader.
// - The head reader, one thread over one epoll set, holds every connection that waits for its
//   client: a new one, a kept-alive one between requests, one whose head or body is still
//   arriving, one whose client has not yet read all of its response. Each has a deadline:
//   `headTimeoutMs` for the whole head, counted from its first byte (a new connection's from
//   its accept), `keepAliveIdleMs` between requests for the next head to begin, and for a body
//   or a response being read `bodyTimeoutMs` / `responseTimeoutMs` plus a second for each
//   `minBodyBytesPerSec` / `minResponseBytesPerSec` bytes moved; a connection past it is
//   closed. At most `maxWaitingConnections` (and 64 MiB of head and body bytes) wait at once:
//   beyond that, the one waiting longest is closed. A connection whose request is whole (or
//   can no longer be valid) goes to a worker; so does a body past 1 MiB once that much has
//   come in time (the rest is read on the worker, within its deadline), and one whose client
//   waits for "100 Continue".
// - Workers run a connection's request: its checks, its body, the handler, the response, and
//   further requests already sent behind it or sent within a millisecond of its answer; then
//   the connection goes back to the head reader (or is closed). A request whose client has
//   already gone (reset or closed both ways) builds no page. What of a response the socket
//   does not take at once is held and written by the head reader as the client reads it,
//   counted against `maxHeldResponseBytesPerClient` and `maxHeldResponseBytes` (as is a page
//   body past 64 KiB while it is built); a response finding no room is answered 503, or its
//   connection closed. At most `maxLargeResponseBuilds` such bodies (`..PerClient` of one
//   client address) are built at once: a further one waits on its worker for a place, within
//   `responseTimeoutMs` and while its client is there, else is answered 503. A request for a
//   target (method and target) whose last body was large takes that room and a place before
//   its handler runs, so that a page built away from the response (by a runner) is bounded as
//   well and none is built that would find no room. The pool keeps `threads` workers and starts
//   more (up to `maxThreads`) while all are busy, so a fast page never waits behind slow ones; a
//   worker beyond `threads` ends after `workerIdleMs` without a request.
// stop() ends listening, closes every waiting connection and joins every thread. Sessions are
// shared between workers (see fwSessionManager).
//
// Memory: a request's allocations (its head, body, parameters, session lookups and the
// response collected in memory) belong to it and are freed when it ends; a worker keeps
// nothing of its requests but its stack and the emptied body buffer of its last response when
// that stayed within 32 KiB (so a page's text is written at once into room of the right size,
// not copied at every doubling). A connection keeps its unread bytes, while a response is
// written 4 KiB of joined writes, and what of a response its client has not read yet (within
// the bounds above); a waiting one holds no buffer room beyond what it was sent or held.
// The allocator is held to `mallocArenas` arenas, and its free memory is given back to the
// system soon after a response over 1 MiB, and whenever the process has grown by 16 MiB since
// it was last given back (see fwMemoryReturner: on a thread of its own, never on a request's
// path): glibc keeps an arena per busy thread, each at its high-water mark, so a burst of
// large pages would otherwise stay in the process's size. The
// pool's size multiplies only these bounded buffers (the stack-trace text of the library
// core, which once kept a symbol table per thread, resolves frames on one thread of its own).
//
// Hostile clients (see fwHttpConnection for the exact rules): every request head is checked
// before cpp-httplib parses it and a malformed or ambiguous framing is answered 400 and the
// connection closed; a body, declared or chunked, that passes `maxBodyBytes` is answered 413
// and the connection closed. A client address is served on at most `maxConnectionsPerClient`
// connections at once: one client cannot take the pool or the head reader's room from the
// others, whose requests start at once on the workers left; its further connections wait in
// a queue of their own, holding a descriptor alone, and beyond sixteen times its share are
// answered 503. Behind a reverse proxy every client has the proxy's address: set the share to
// `maxThreads` there. With `hostNames` set, a request for any other Host is
// answered 421 and isOriginAllowed compares the Origin against those names.
#pragma once

#include "commons/fw/fwContainer.h"
#include "commons/fw/fwOrderedFormParser.h"
#include "commons/fw/fwWebServerSettings.h"
#include "commons/fw/httpcontainer/fwSessionManager.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
class ContentReader;
}  // namespace httplib

namespace qorvel::fw::httpcontainer {

struct fwHttpServerOptions {
    std::string host = "127.0.0.1";
    // 0 picks a free port.
    int port = 0;
    // The settings of the settings file: threads, maxBodyBytes, sessionIdleTimeoutMs,
    // maxSessions, maxSessionsPerClient (see fwSessionManager), headTimeoutMs, keepAliveIdleMs,
    // maxWaitingConnections, workerIdleMs; their defaults and meaning in fwWebServerSettings.h.
    QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_OPTION)
    // Why a ceiling: every thread costs a stack; beyond it connections wait for a worker.
    int32_t maxThreads = 1024;
    std::string sessionCookieName = "FWSESSIONID";
    // Requests served on one kept-alive connection before it is closed.
    int32_t keepAliveMaxCount = 100;
    // Connections of one client address served at once (an eighth of the pool's ceiling);
    // its further ones wait without a worker.
    int32_t maxConnectionsPerClient = 128;
    // The names this server answers to ("name" for any port, or "name:port"); empty: any.
    std::vector<std::string> hostNames;
    // Arenas of the C library's allocator (0 leaves its own choice: eight per core).
    int32_t mallocArenas = 2;
    // Decides the deadlines and the idle time above.
    std::shared_ptr<commons::qvClock> clock = commons::qvClock::system();
};

class fwHttpResponse;
class fwHttpStrictServer;

// One request as the framework sees it. Lives for one handler call, on its worker.
class fwHttpRequest : public ContainerRequest {
public:
    fwHttpRequest(const httplib::Request& request, std::vector<fwFormField> fields,
                  fwSessionManager& sessions, fwHttpResponse& response,
                  const std::string& cookieName, const std::vector<std::string>& hostNames);

    [[nodiscard]] std::shared_ptr<ContainerSession> getSession(bool create) override;
    [[nodiscard]] std::string getRemoteAddr() override;
    [[nodiscard]] std::optional<std::string> getHeader(const std::string& name) override;
    [[nodiscard]] std::optional<std::string> getScheme() override { return std::string("http"); }
    [[nodiscard]] std::optional<std::vector<ContainerCookie>> getCookies() override;
    [[nodiscard]] std::optional<std::vector<std::string>> getParameterNames() override;
    [[nodiscard]] std::optional<std::vector<std::string>> getParameterValues(
        const std::string& name) override;
    void changeSessionId() override;
    // Reads the body through cpp-httplib's multipart parser; null without a multipart body.
    // Only during the handler call (the reader belongs to the connection).
    [[nodiscard]] std::unique_ptr<ContainerMultipartReader> getMultipartReader() override;

    [[nodiscard]] const std::string& getMethod() const;
    void setMultipartContent(const httplib::ContentReader* reader) { gMultipart = reader; }
    // The container's own body limit, named when a multipart body passes it.
    void setMaxBodyBytes(size_t bytes) { gMaxBodyBytes = bytes; }
    // The path without the query.
    [[nodiscard]] std::string getPath() const;
    // True when the Origin header names this server: with hostNames set, "http://" or
    // "https://" (a proxy in front may speak TLS) and a listed host, where a name listed
    // without a port counts on the request's own port or without one; without hostNames,
    // "http://" and the request's own Host. False without an Origin.
    [[nodiscard]] bool isOriginAllowed();

private:
    const httplib::Request& gRequest;
    std::vector<std::string> gNames;
    std::unordered_map<std::string, std::vector<std::string>> gValues;
    fwSessionManager& gSessions;
    fwHttpResponse& gResponse;
    const std::string& gCookieName;
    const std::vector<std::string>& gHostNames;
    std::shared_ptr<fwHttpSession> gSession;
    bool gSessionLooked = false;
    const httplib::ContentReader* gMultipart = nullptr;
    bool gMultipartTaken = false;
    size_t gMaxBodyBytes = 0;
};

// The response, collected in memory and handed to cpp-httplib when the handler returns.
// Content type "text/html" and encoding "UTF-8" unless set; the writer encodes UTF-8 text to
// ISO-8859-1 when that encoding is set ("?" for what it cannot hold). A body past 64 KiB is
// counted, while built on the worker, against the room for held response bytes (see
// fwHttpServerOptions): one that finds no room is dropped and answered 503.
class fwHttpResponse : public ContainerResponse {
public:
    fwHttpResponse();
    ~fwHttpResponse() override;
    void setContentType(const std::string& type) override { gContentType = type; }
    void setCharacterEncoding(const std::string& encoding) override { gEncoding = encoding; }
    fwOutput& getWriter() override;
    fwOutput& getOutputStream() override;
    void addHeader(const std::string& name, const std::string& value) override {
        gHeaders.emplace_back(name, value);
    }
    void setStatus(int status) override { gStatus = status; }
    // Drops the body written so far (before an error page replaces it).
    void resetBody() { gBody.clear(); }
    // Drops the body as when it finds no room: answered 503.
    void dropBody() {
        gOverflowed = true;
        std::string().swap(gBody);
    }
    // The body passed the room for response bytes and was dropped.
    [[nodiscard]] bool overflowed() const { return gOverflowed; }

    // Hands status, headers and body over to cpp-httplib (the body is moved, not copied).
    void moveTo(httplib::Response& out);
    [[nodiscard]] const std::string& body() const { return gBody; }

private:
    class Writer;
    class Stream;
    // Appends to the body within the room reserved for it.
    void append(std::string_view bytes);
    int gStatus = 200;
    size_t gRoom = 0;
    bool gOverflowed = false;
    std::string gContentType = "text/html";
    std::string gEncoding = "UTF-8";
    std::vector<std::pair<std::string, std::string>> gHeaders;
    std::string gBody;
    std::unique_ptr<Writer> gWriter;
    std::unique_ptr<Stream> gStream;
};

class fwHttpServer {
public:
    using Handler = std::function<void(fwHttpRequest&, fwHttpResponse&)>;

    fwHttpServer(fwHttpServerOptions options, Handler handler);
    ~fwHttpServer();
    fwHttpServer(const fwHttpServer&) = delete;
    fwHttpServer& operator=(const fwHttpServer&) = delete;

    // Binds the listening socket; the bound port, or -1 on failure.
    [[nodiscard]] int bind();
    // Serves until stop(); call after bind().
    void listen();
    // bind() + listen() on a thread of its own; the bound port or -1.
    [[nodiscard]] int start();
    void stop();
    [[nodiscard]] int port() const { return gPort; }
    [[nodiscard]] fwSessionManager& sessions() { return gSessions; }
    // Workers now, and connections waiting for a request head.
    [[nodiscard]] size_t workerCount() const;
    [[nodiscard]] size_t waitingConnectionCount() const;
    // Response bytes held for clients that have not read them yet.
    [[nodiscard]] size_t heldResponseBytes() const;
    // Requests whose heads are whole, waiting for a worker.
    [[nodiscard]] size_t queuedRequestCount() const;
    // Response bodies past 64 KiB waiting for a place to be built (see
    // `maxLargeResponseBuilds`).
    [[nodiscard]] size_t largeBuildsWaitingCount() const;

private:
    // The constructor's steps: keep-alive and closing rules, the worker's spare body buffer,
    // and the routes that reach the handler.
    void setConnectionRules();
    void keepSpareBodies();
    void routeRequests();
    // A body that is not multipart, read whole within the limit, then served.
    void readBody(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader);
    void serve(const httplib::Request& req, httplib::Response& res, std::string body,
               bool bodyTooLarge, const httplib::ContentReader* multipart = nullptr);

    // The body size a target's last response had when it was past kFreeBodyBytes (0: none
    // such), and learning it from a response.
    size_t expectedBodyBytes(const std::string& target);
    void learnBodyBytes(const std::string& target, size_t bytes, bool dropped);

    const fwHttpServerOptions gOptions;
    const Handler gHandler;
    fwSessionManager gSessions;
    std::unique_ptr<fwHttpStrictServer> gServer;
    std::thread gListenThread;
    commons::qvMutex gLargeLock;
    std::unordered_map<std::string, size_t> gLargeTargets QV_GUARDED_BY(gLargeLock);
    int gPort = -1;
};

}  // namespace qorvel::fw::httpcontainer
