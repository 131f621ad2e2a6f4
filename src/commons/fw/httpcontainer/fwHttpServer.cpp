#include "commons/fw/httpcontainer/fwHttpServer.h"

#include "commons/fw/httpcontainer/fwHttpConnection.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvBString_Charsets.h"

#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>

namespace qorvel::fw::httpcontainer {

namespace qc = commons::qorvelComn;

namespace {

// Calls onCookie(name, value) for each name=value pair of the Cookie headers, in order, until
// it returns true.
template <typename F>
void forEachCookie(const httplib::Request& request, F&& onCookie) {
    const auto [first, last] = request.headers.equal_range("Cookie");
    for (auto it = first; it != last; ++it) {
        const std::string_view header = it->second;
        size_t start = 0;
        while (start < header.size()) {
            size_t semi = header.find(';', start);
            if (semi == std::string_view::npos)
                semi = header.size();
            const std::string_view pair = qc::trimView(header.substr(start, semi - start));
            const size_t eq = pair.find('=');
            if (eq != std::string_view::npos && eq > 0 &&
                onCookie(qc::trimView(pair.substr(0, eq)), qc::trimView(pair.substr(eq + 1))))
                return;
            start = semi + 1;
        }
    }
}

// Arenas and trimming: see the header's memory note.
constexpr size_t kTrimAfterBytes = 1 << 20;
void boundAllocator(int32_t arenas) {
#ifdef __GLIBC__
    if (arenas > 0)
        (void)::mallopt(M_ARENA_MAX, arenas);
    // A page's body and the held rest of a response past this size are mapped each of their
    // own and unmapped when freed. Left to itself, the allocator raises this bound to the size
    // of the largest block freed, so that after the first large page every other one is cut
    // from the arenas and stays in the process's size after it is freed, until given back.
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes));
#else
    (void)arenas;
#endif
}

fwHttpConnectionLimits limitsOf(const fwHttpServerOptions& o) {
    fwHttpConnectionLimits l;
    l.maxBodyBytes = static_cast<size_t>(std::max(o.maxBodyBytes, 0));
    l.maxConnectionsPerClient = static_cast<size_t>(std::max(o.maxConnectionsPerClient, 1));
    l.hostNames = o.hostNames;
    l.headTimeoutMs = std::max<int64_t>(o.headTimeoutMs, 1);
    l.keepAliveIdleMs = std::max<int64_t>(o.keepAliveIdleMs, 1);
    l.maxWaitingConnections = static_cast<size_t>(std::max(o.maxWaitingConnections, 1));
    l.workers = o.threads < 1 ? 1 : static_cast<size_t>(o.threads);
    l.maxWorkers = o.maxThreads < 1 ? l.workers : static_cast<size_t>(o.maxThreads);
    l.workerIdleMs = std::max<int64_t>(o.workerIdleMs, 1);
    l.bodyTimeoutMs = std::max<int64_t>(o.bodyTimeoutMs, 1);
    l.minBodyBytesPerSec = static_cast<uint64_t>(std::max<int64_t>(o.minBodyBytesPerSec, 1));
    l.responseTimeoutMs = std::max<int64_t>(o.responseTimeoutMs, 1);
    l.minResponseBytesPerSec =
        static_cast<uint64_t>(std::max<int64_t>(o.minResponseBytesPerSec, 1));
    l.maxHeldResponseBytesPerClient =
        static_cast<uint64_t>(std::max<int64_t>(o.maxHeldResponseBytesPerClient, 0));
    l.maxHeldResponseBytes = static_cast<uint64_t>(std::max<int64_t>(o.maxHeldResponseBytes, 0));
    l.maxLargeResponseBuilds = static_cast<size_t>(std::max(o.maxLargeResponseBuilds, 1));
    l.maxLargeResponseBuildsPerClient =
        static_cast<size_t>(std::max(o.maxLargeResponseBuildsPerClient, 1));
    l.clock = o.clock ? o.clock : commons::qvClock::system();
    return l;
}

std::string_view queryOf(const std::string& target) {
    size_t q = target.find('?');
    return q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
}

bool isFormBody(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    return qc::indexOfIgnoreCase(type, "application/x-www-form-urlencoded") == 0;
}

}  // namespace

// ---- request

fwHttpRequest::fwHttpRequest(const httplib::Request& request, std::vector<fwFormField> fields,
                             fwSessionManager& sessions, fwHttpResponse& response,
                             const std::string& cookieName,
                             const std::vector<std::string>& hostNames)
    : gRequest(request),
      gSessions(sessions),
      gResponse(response),
      gCookieName(cookieName),
      gHostNames(hostNames) {
    for (auto& [name, value] : fields) {
        auto [it, added] = gValues.try_emplace(name);
        if (added)
            gNames.push_back(name);
        it->second.push_back(std::move(value));
    }
}

std::shared_ptr<ContainerSession> fwHttpRequest::getSession(bool create) {
    if (!gSessionLooked) {
        gSessionLooked = true;
        forEachCookie(gRequest, [this](std::string_view name, std::string_view value) {
            if (name == gCookieName)
                gSession = gSessions.find(std::string(value));
            return gSession != nullptr;
        });
    }
    if (!gSession && create) {
        gSession = gSessions.create(gRequest.remote_addr);
        gResponse.addHeader("Set-Cookie", gCookieName + "=" + gSession->getId() +
                                              "; Path=/; HttpOnly; SameSite=Lax");
    }
    return gSession;
}

std::string fwHttpRequest::getRemoteAddr() {
    return gRequest.remote_addr;
}

std::optional<std::string> fwHttpRequest::getHeader(const std::string& name) {
    if (!gRequest.has_header(name.c_str()))
        return std::nullopt;
    return gRequest.get_header_value(name.c_str());
}

std::optional<std::vector<ContainerCookie>> fwHttpRequest::getCookies() {
    std::vector<ContainerCookie> out;
    forEachCookie(gRequest, [&out](std::string_view name, std::string_view value) {
        out.emplace_back(std::string(name), std::string(value));
        return false;
    });
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> fwHttpRequest::getParameterNames() {
    return gNames;
}

std::optional<std::vector<std::string>> fwHttpRequest::getParameterValues(const std::string& name) {
    auto it = gValues.find(name);
    if (it == gValues.end())
        return std::nullopt;
    return it->second;
}

void fwHttpRequest::changeSessionId() {
    (void)getSession(false);
    if (!gSession)
        return;
    const std::string id = gSessions.renew(*gSession);
    gResponse.addHeader("Set-Cookie", gCookieName + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");
}

namespace {

// The parts as cpp-httplib's parser hands them over: each part's bytes are appended as they
// arrive (no buffer of the limit's size), and the sum over all parts is held to the limit.
class HttplibMultipartReader : public ContainerMultipartReader {
public:
    HttplibMultipartReader(const httplib::Request& request, const httplib::ContentReader& reader,
                           size_t containerMaxBytes)
        : gRequest(request), gReader(reader), gContainerMaxBytes(containerMaxBytes) {}

    bool readAll(size_t maxBytes, std::vector<ContainerMultipartPart>& parts,
                 std::string& error) override {
        if (gRequest.has_header("Content-Length")) {
            const std::string declared = gRequest.get_header_value("Content-Length");
            if (std::strtoull(declared.c_str(), nullptr, 10) > maxBytes) {
                error = "Posted content length of " + declared + " exceeds limit of " +
                        std::to_string(maxBytes);
                return false;
            }
        }
        size_t total = 0;
        bool tooLarge = false;
        const bool complete = gReader(
            [&](const httplib::MultipartFormData& header) {
                ContainerMultipartPart part;
                part.name = header.name;
                // A file input without a file still sends a content type; a field sends none.
                part.isFile = !header.filename.empty() || !header.content_type.empty();
                if (part.isFile) {
                    part.fileName = header.filename;
                    if (!header.content_type.empty())
                        part.contentType = header.content_type;
                }
                parts.push_back(std::move(part));
                return true;
            },
            [&](const char* data, size_t n) {
                total += n;
                if (total > maxBytes) {
                    // Read on (discarding, within the container's own body cap) so that the
                    // client, still sending, gets the page's answer instead of a reset.
                    tooLarge = true;
                    return true;
                }
                if (parts.empty())
                    return false;
                parts.back().data.append(data, n);
                return true;
            });
        // The connection fails the read once the body passes the container's own limit.
        const fwHttpConnection* connection = fwHttpConnection::current();
        if (connection && connection->bodyTooLarge()) {
            tooLarge = true;
            maxBytes = std::min(maxBytes, gContainerMaxBytes);
        }
        if (tooLarge) {
            error = "Posted content exceeds limit of " + std::to_string(maxBytes);
            return false;
        }
        if (!complete) {
            error = "Corrupt form data: premature ending";
            return false;
        }
        return true;
    }

private:
    const httplib::Request& gRequest;
    const httplib::ContentReader& gReader;
    const size_t gContainerMaxBytes;
};

}  // namespace

std::unique_ptr<ContainerMultipartReader> fwHttpRequest::getMultipartReader() {
    // The body can be read once.
    if (!gMultipart || gMultipartTaken)
        return nullptr;
    gMultipartTaken = true;
    return std::make_unique<HttplibMultipartReader>(gRequest, *gMultipart, gMaxBodyBytes);
}

const std::string& fwHttpRequest::getMethod() const {
    return gRequest.method;
}

std::string fwHttpRequest::getPath() const {
    return gRequest.path;
}

bool fwHttpRequest::isOriginAllowed() {
    auto origin = getHeader("Origin");
    if (!origin)
        return false;
    if (gHostNames.empty()) {
        auto host = getHeader("Host");
        return host && *origin == "http://" + *host;
    }
    std::string_view authority(*origin);
    if (authority.starts_with("http://"))
        authority.remove_prefix(7);
    else if (authority.starts_with("https://"))
        authority.remove_prefix(8);
    else
        return false;
    // A listed name without a port names this server on the port the request came to (or on
    // the scheme's own port), not another server on the same host.
    if (fwHostIsListed(authority, gHostNames, false))
        return true;
    auto host = getHeader("Host");
    return host && fwHostIsListed(authority, gHostNames) &&
           fwHostPort(authority) == fwHostPort(*host);
}

// ---- response

class fwHttpResponse::Stream : public fwOutput {
public:
    explicit Stream(fwHttpResponse& response) : gResponse(response) {}
    void write(std::string_view text) override { gResponse.append(text); }

private:
    fwHttpResponse& gResponse;
};

class fwHttpResponse::Writer : public fwOutput {
public:
    Writer(fwHttpResponse& response, std::string encoding)
        : gResponse(response), gLatin1(qc::equalsIgnoreCase(encoding, "ISO-8859-1")) {}
    void write(std::string_view text) override {
        if (!gLatin1) {
            gResponse.append(text);
            return;
        }
        std::vector<uint8_t> bytes;
        commons::charsets::encode(text, "ISO-8859-1", bytes);
        gResponse.append(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

private:
    fwHttpResponse& gResponse;
    const bool gLatin1;
};

void fwHttpResponse::append(std::string_view bytes) {
    if (gOverflowed)
        return;
    const size_t size = gBody.size() + bytes.size();
    if (size > gRoom && size > fwHttpConnection::kFreeBodyBytes) {
        // The worker's connection counts the room; a body built elsewhere is not counted.
        fwHttpConnection* connection = fwHttpConnection::current();
        gRoom = connection ? connection->reserveBody(size) : SIZE_MAX;
        if (gRoom == 0) {
            dropBody();
            return;
        }
    }
    gBody.append(bytes);
}

namespace {

// The body buffer of this worker's last response, given back after it was sent (see the
// logger in the constructor): a page's text is written into a buffer of the right size at
// once instead of being copied at every doubling. It is kept empty, and a buffer beyond the
// bound is freed.
thread_local std::string tSpareBody;
constexpr size_t kMaxSpareBodyBytes = 32 * 1024;

}  // namespace

fwHttpResponse::fwHttpResponse() : gBody(std::move(tSpareBody)) {}

fwHttpResponse::~fwHttpResponse() = default;

fwOutput& fwHttpResponse::getWriter() {
    if (!gWriter)
        gWriter = std::make_unique<Writer>(*this, gEncoding);
    return *gWriter;
}

fwOutput& fwHttpResponse::getOutputStream() {
    if (!gStream)
        gStream = std::make_unique<Stream>(*this);
    return *gStream;
}

void fwHttpResponse::moveTo(httplib::Response& out) {
    if (gOverflowed) {
        out.status = 503;
        out.set_header("Retry-After", "1");
        out.set_content("Server busy\n", "text/plain; charset=UTF-8");
        return;
    }
    out.status = gStatus;
    for (auto& [name, value] : gHeaders)
        out.headers.emplace(std::move(name), std::move(value));
    std::string type = gContentType;
    if (!gEncoding.empty() && qc::indexOfIgnoreCase(type, "charset=") < 0)
        type += "; charset=" + gEncoding;
    // set_content sets the type header as it does for every response; the body then moves in.
    out.set_content("", 0, type);
    out.body = std::move(gBody);
}

// ---- server

fwHttpServer::fwHttpServer(fwHttpServerOptions options, Handler handler)
    : gOptions(std::move(options)),
      gHandler(std::move(handler)),
      gSessions(gOptions.sessionIdleTimeoutMs, gOptions.maxSessions, commons::qvClock::system(),
                gOptions.maxSessionsPerClient),
      gServer(std::make_unique<fwHttpStrictServer>(limitsOf(gOptions))) {
    boundAllocator(gOptions.mallocArenas);
    // Looks at the process's size from now on.
    (void)fwMemoryReturner::process();
    setConnectionRules();
    keepSpareBodies();
    routeRequests();
}

void fwHttpServer::setConnectionRules() {
    // Headers and body go out in separate writes: without this, Nagle's algorithm and the
    // peer's delayed ACK hold every kept-alive response back by up to 40 ms.
    gServer->set_tcp_nodelay(true);
    gServer->set_keep_alive_max_count(static_cast<size_t>(gOptions.keepAliveMaxCount));
    // The wait announced in the Keep-Alive header is the head reader's.
    gServer->set_keep_alive_timeout(std::max<time_t>(1, gOptions.keepAliveIdleMs / 1000));
    gServer->set_payload_max_length(static_cast<size_t>(gOptions.maxBodyBytes));
    // A response after which the connection is closed (its body unread or refused) says so
    // instead of offering to keep it. cpp-httplib keeps an HTTP/1.0 connection only when the
    // request said exactly "Connection: Keep-Alive", yet offers Keep-Alive to every one; such
    // a kept one is told so in HTTP/1.0's own terms.
    gServer->set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const fwHttpConnection* connection = fwHttpConnection::current();
        const bool http10 = req.version == "HTTP/1.0";
        const bool http10Kept = http10 && req.get_header_value("Connection") == "Keep-Alive";
        if (res.get_header_value("Connection") == "close")
            return;
        if ((connection && connection->mustClose()) || (http10 && !http10Kept)) {
            res.headers.erase("Keep-Alive");
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        } else if (http10Kept) {
            res.set_header("Connection", "keep-alive");
        }
    });
}

void fwHttpServer::keepSpareBodies() {
    // Called on the worker once the response is written, the last use of its body: the
    // buffer goes back to the worker. The Response is process_request's own non-const object,
    // so taking its body through the const view is sound.
    // A body beyond the spare's bound is freed here, and the allocator's free memory given
    // back soon after a large one (see fwGiveBackHeldMemory).
    gServer->set_logger([](const httplib::Request&, const httplib::Response& res) {
        auto& body = const_cast<std::string&>(res.body);
        const bool large = body.capacity() >= kTrimAfterBytes;
        if (body.capacity() <= kMaxSpareBodyBytes) {
            tSpareBody = std::move(body);
            tSpareBody.clear();
        } else {
            std::string().swap(body);
        }
        // Written (or held by the connection): the room taken while it was built is free.
        if (fwHttpConnection* connection = fwHttpConnection::current())
            connection->releaseBody();
        fwGiveBackHeldMemory(large ? fwHeldMemory::Large : fwHeldMemory::Request);
    });
}

void fwHttpServer::readBody(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    std::string body;
    bool tooLarge = false;
    const size_t cap = static_cast<size_t>(gOptions.maxBodyBytes);
    if (!req.is_multipart_form_data()) {
        const bool complete = reader([&](const char* data, size_t n) {
            if (body.size() + n > cap) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        fwHttpConnection* connection = fwHttpConnection::current();
        tooLarge = tooLarge || (connection && connection->bodyTooLarge());
        if (!complete && connection)
            connection->closeAfterResponse();
        if (!complete && !tooLarge) {
            res.status = 400;
            res.set_content("Incomplete request body\n", "text/plain; charset=UTF-8");
            return;
        }
        serve(req, res, std::move(body), tooLarge);
        return;
    }
    // A multipart body is read by the page that asks for it, under its own limit.
    serve(req, res, std::string(), false, &reader);
}

void fwHttpServer::routeRequests() {
    auto any = [this](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, std::string(), false);
    };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { readBody(req, res, reader); };
    // A request without a body goes to `any` whatever its path: before cpp-httplib's routing,
    // which would match the path against the ".*" patterns below (a regex run per request).
    gServer->set_pre_routing_handler([any](const httplib::Request& req, httplib::Response& res) {
        const fwHttpConnection* connection = fwHttpConnection::current();
        const bool bodiless = req.method == "GET" || req.method == "HEAD" ||
                              req.method == "DELETE" || req.method == "OPTIONS";
        if (!bodiless || !connection || connection->declaresBody())
            return httplib::Server::HandlerResponse::Unhandled;
        any(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    gServer->Get(".*", any);
    gServer->Delete(".*", any);
    gServer->Options(".*", any);
    gServer->Post(".*", withBody);
    gServer->Put(".*", withBody);
    gServer->Patch(".*", withBody);
}

fwHttpServer::~fwHttpServer() {
    stop();
}

int fwHttpServer::bind() {
    gPort = gOptions.port == 0
                ? gServer->bind_to_any_port(gOptions.host)
                : (gServer->bind_to_port(gOptions.host, gOptions.port) ? gOptions.port : -1);
    if (gPort >= 0)
        gServer->widenBacklog();
    return gPort;
}

void fwHttpServer::listen() {
    gServer->listen_after_bind();
}

int fwHttpServer::start() {
    if (bind() < 0)
        return -1;
    gListenThread = std::thread([this] { listen(); });
    return gPort;
}

void fwHttpServer::stop() {
    gServer->stop();
    if (gListenThread.joinable())
        gListenThread.join();
}

size_t fwHttpServer::workerCount() const {
    return gServer->workerCount();
}

size_t fwHttpServer::waitingConnectionCount() const {
    return gServer->waitingCount();
}

size_t fwHttpServer::heldResponseBytes() const {
    return gServer->heldResponseBytes();
}

size_t fwHttpServer::queuedRequestCount() const {
    return gServer->queuedCount();
}

size_t fwHttpServer::largeBuildsWaitingCount() const {
    return gServer->buildsWaitingCount();
}

void fwHttpServer::serve(const httplib::Request& req, httplib::Response& res, std::string body,
                         bool bodyTooLarge, const httplib::ContentReader* multipart) {
    if (bodyTooLarge) {
        const fwHttpConnection::Refusal& refusal = fwHttpConnection::kBodyTooLarge;
        res.status = refusal.status;
        res.set_content(std::string(refusal.text), std::string(refusal.contentType));
        return;
    }
    std::vector<fwFormField> fields;
    fwOrderedFormParser::parse(queryOf(req.target), fields);
    if (!body.empty() && isFormBody(req))
        fwOrderedFormParser::parse(body, fields);
    fwHttpResponse response;
    // A target whose last page was large takes the room and the build place of one as large
    // before its handler runs: a page built away from the response (by a runner) is bounded
    // too, and none is built that would find no room.
    fwHttpConnection* connection = fwHttpConnection::current();
    const std::string target = req.method + ' ' + req.target;
    if (connection) {
        const size_t expected = expectedBodyBytes(target);
        if (expected > 0 && connection->reserveBody(expected) == 0) {
            response.dropBody();
            response.moveTo(res);
            return;
        }
    }
    try {
        fwHttpRequest request(req, std::move(fields), gSessions, response,
                              gOptions.sessionCookieName, gOptions.hostNames);
        request.setMaxBodyBytes(static_cast<size_t>(std::max(gOptions.maxBodyBytes, 0)));
        request.setMultipartContent(multipart);
        gHandler(request, response);
    } catch (...) {
        qc::ierr("fwHttpServer: the request handler failed", std::current_exception());
        res.status = 500;
        res.set_content("Internal Server Error\n", "text/plain; charset=UTF-8");
        return;
    }
    if (connection)
        learnBodyBytes(target, response.body().size(), response.overflowed());
    response.moveTo(res);
}

size_t fwHttpServer::expectedBodyBytes(const std::string& target) {
    commons::qvLockGuard guard(gLargeLock);
    auto it = gLargeTargets.find(target);
    return it == gLargeTargets.end() ? 0 : it->second;
}

void fwHttpServer::learnBodyBytes(const std::string& target, size_t bytes, bool dropped) {
    // Bounded: targets beyond it are not learned (their pages are still counted as built).
    constexpr size_t kMaxTargets = 4096;
    commons::qvLockGuard guard(gLargeLock);
    auto it = gLargeTargets.find(target);
    if (dropped) {
        // Its size is not known: at least past the free part, or what was learned before.
        bytes = std::max(fwHttpConnection::kFreeBodyBytes + 1,
                         it == gLargeTargets.end() ? 0 : it->second);
    }
    if (bytes <= fwHttpConnection::kFreeBodyBytes) {
        if (it != gLargeTargets.end())
            gLargeTargets.erase(it);
    } else if (it != gLargeTargets.end()) {
        it->second = bytes;
    } else if (gLargeTargets.size() < kMaxTargets) {
        gLargeTargets.emplace(target, bytes);
    }
}

}  // namespace qorvel::fw::httpcontainer
