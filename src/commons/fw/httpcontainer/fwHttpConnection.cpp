#include "commons/fw/httpcontainer/fwHttpConnection.h"

#include "commons/qorvelComn_Strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace qorvel::fw::httpcontainer {

namespace qc = commons::qorvelComn;

namespace {

// The whole head (request line and header lines); cpp-httplib allows 8 KiB per line.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// A chunk extension is ignored; its length is bounded all the same.
constexpr size_t kMaxChunkLineBytes = 4096;
// What is read and dropped after a refusal, so that the client sees the answer.
constexpr size_t kMaxDrainBytes = 1 << 20;
constexpr int kMaxDrainMs = 2000;
// The wait for the next request is sliced so that a stopping server is noticed.
constexpr int kIdleSliceMs = 100;
constexpr size_t kReadChunk = 16 * 1024;
// Writes of a response up to this size are joined (its head and short bodies): one send, one
// segment, instead of one per write with TCP_NODELAY.
constexpr size_t kCoalesceBytes = 4096;
// Connections of one client that wait for its share, per connection of the share: room for
// bursts of a busy client behind a NAT, with a bound on the descriptors one client holds.
constexpr size_t kWaitingPerServed = 16;

thread_local fwHttpConnection* tCurrent = nullptr;

bool isTchar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return c != '\0' && isTchar(static_cast<unsigned char>(c));
    });
}

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Control characters other than HTAB (a bare CR or LF among them).
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

bool validRequestLine(std::string_view line) {
    if (hasControl(line) || line.find('\t') != std::string_view::npos)
        return false;
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return false;
    const std::string_view version = line.substr(sp2 + 1);
    return isToken(line.substr(0, sp1)) && sp2 > sp1 + 1 &&
           (version == "HTTP/1.1" || version == "HTTP/1.0");
}

// "name" or "name:port" (an IPv6 literal in brackets); false when the text is neither.
bool splitHost(std::string_view text, std::string_view& name,
               std::optional<std::string_view>& port) {
    size_t end = 0;
    if (!text.empty() && text.front() == '[') {
        end = text.find(']');
        if (end == std::string_view::npos)
            return false;
        ++end;
    } else {
        end = std::min(text.find(':'), text.size());
    }
    name = text.substr(0, end);
    port.reset();
    if (end < text.size()) {
        if (text[end] != ':' || !isDigits(text.substr(end + 1)))
            return false;
        port = text.substr(end + 1);
    }
    return !name.empty();
}

int pollFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

void addressOf(bool peer, int fd, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = 0;
    if (r != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

}  // namespace

std::optional<std::string_view> fwHostPort(std::string_view host) {
    std::string_view name;
    std::optional<std::string_view> port;
    return splitHost(host, name, port) ? port : std::nullopt;
}

bool fwHostIsListed(std::string_view host, const std::vector<std::string>& hostNames,
                    bool anyPort) {
    std::string_view name;
    std::optional<std::string_view> port;
    if (!splitHost(host, name, port))
        return false;
    for (const auto& entry : hostNames) {
        std::string_view listedName;
        std::optional<std::string_view> listedPort;
        if (!splitHost(entry, listedName, listedPort) ||
            !qc::equalsIgnoreCaseAscii(listedName, name))
            continue;
        if (listedPort ? listedPort == port : anyPort || !port)
            return true;
    }
    return false;
}

// ---- connection

fwHttpConnection::fwHttpConnection(int fd, const fwHttpConnectionLimits& limits,
                                   time_t readTimeoutSec, time_t writeTimeoutSec)
    : gFd(fd), gLimits(limits), gReadTimeoutSec(readTimeoutSec), gWriteTimeoutSec(writeTimeoutSec) {
    // Sends block at most this long (a client that reads nothing must not hold the worker).
    timeval tv{static_cast<time_t>(writeTimeoutSec), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

fwHttpConnection* fwHttpConnection::current() {
    return tCurrent;
}

bool fwHttpConnection::fill(time_t timeoutSec) {
    if (gEof)
        return false;
    if (pollFor(gFd, POLLIN, static_cast<int>(timeoutSec * 1000)) <= 0)
        return false;
    return receive();
}

bool fwHttpConnection::receive() {
    if (gPos > 0 && gPos == gBuf.size()) {
        gBuf.clear();
        gPos = 0;
    }
    const size_t old = gBuf.size();
    gBuf.resize(old + kReadChunk);
    ssize_t n;
    do {
        n = ::recv(gFd, gBuf.data() + old, kReadChunk, 0);
    } while (n < 0 && errno == EINTR);
    gBuf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0)
        gEof = true;
    return n > 0;
}

fwHttpConnection::Head fwHttpConnection::nextHead(time_t timeoutSec,
                                                  const std::atomic<int>& listenSocket,
                                                  const std::function<bool()>& yield) {
    gHeadLeft = 0;
    gBody = Body::None;
    gBodyLeft = gBodyTotal = gChunkLeft = 0;
    gChunk = Chunk::Size;
    gChunkDigits = gChunkLineBytes = 0;
    gBodyTooLarge = false;
    if (gPos > 0) {
        gBuf.erase(0, gPos);
        gPos = 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (gBuf.empty()) {
        if (listenSocket.load() == INVALID_SOCKET || gEof ||
            std::chrono::steady_clock::now() >= deadline || (yield && yield()))
            return Head::Closed;
        const int r = pollFor(gFd, POLLIN, kIdleSliceMs);
        if (r < 0)
            return Head::Closed;
        if (r > 0 && !receive())
            return Head::Closed;
    }
    size_t end;
    size_t searched = 0;
    while ((end = gBuf.find("\r\n\r\n", searched > 3 ? searched - 3 : 0)) == std::string::npos) {
        if (gBuf.size() >= kMaxHeadBytes) {
            refuse(400, "Bad Request", "Request head too large\n");
            return Head::Refused;
        }
        searched = gBuf.size();
        if (!fill(gReadTimeoutSec))
            return Head::Closed;
    }
    const size_t headBytes = end + 4;
    if (headBytes > kMaxHeadBytes) {
        refuse(400, "Bad Request", "Request head too large\n");
        return Head::Refused;
    }
    const int status = checkHead(std::string_view(gBuf).substr(0, headBytes));
    if (status == 413) {
        refuse(413, "Payload Too Large", "Request body too large\n");
        return Head::Refused;
    }
    if (status == 421) {
        refuse(421, "Misdirected Request", "Unknown host\n");
        return Head::Refused;
    }
    if (status != 0) {
        refuse(400, "Bad Request", "Bad request\n");
        return Head::Refused;
    }
    gHeadLeft = headBytes;
    return Head::Ready;
}

int fwHttpConnection::checkHead(std::string_view head) {
    // Every line ends with CR LF, so splitting at LF and dropping the CR leaves no line end.
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < head.size();) {
        const size_t lf = head.find('\n', start);
        if (lf == std::string_view::npos || lf == start || head[lf - 1] != '\r')
            return 400;
        lines.push_back(head.substr(start, lf - 1 - start));
        start = lf + 1;
    }
    // The last line is the empty one that ends the head.
    if (lines.size() < 2 || !validRequestLine(lines.front()))
        return 400;
    std::optional<std::string_view> length;
    std::optional<std::string_view> host;
    int transferEncodings = 0;
    int hosts = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t')
            return 400;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return 400;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimOws(line.substr(colon + 1));
        if (hasControl(value))
            return 400;
        if (qc::equalsIgnoreCaseAscii(name, "Content-Length")) {
            // Eighteen digits stay below 2^63.
            if (!isDigits(value) || value.size() > 18 || (length && *length != value))
                return 400;
            length = value;
        } else if (qc::equalsIgnoreCaseAscii(name, "Transfer-Encoding")) {
            // The parser knows chunked alone; any other coding would be framed differently.
            if (++transferEncodings > 1 || !qc::equalsIgnoreCaseAscii(value, "chunked"))
                return 400;
        } else if (qc::equalsIgnoreCaseAscii(name, "Host")) {
            if (++hosts > 1)
                return 400;
            host = value;
        }
    }
    const bool http10 = lines.front().ends_with("HTTP/1.0");
    if (transferEncodings > 0 && (length || http10))
        return 400;
    if (!gLimits.hostNames.empty()) {
        if (!host)
            return 400;
        if (!fwHostIsListed(*host, gLimits.hostNames))
            return 421;
    }
    if (transferEncodings > 0) {
        gBody = Body::Chunked;
    } else if (length) {
        const uint64_t declared = std::stoull(std::string(*length));
        if (declared > gLimits.maxBodyBytes)
            return 413;
        gBodyLeft = declared;
        gBody = declared > 0 ? Body::Length : Body::None;
    }
    return 0;
}

size_t fwHttpConnection::admitBody(const char* data, size_t n) {
    if (gBody == Body::Length) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, gBodyLeft));
        gBodyLeft -= k;
        if (gBodyLeft == 0)
            gBody = Body::Done;
        return k;
    }
    auto fail = [&](size_t at) {
        gBody = Body::Failed;
        return at;
    };
    size_t i = 0;
    while (i < n) {
        const char c = data[i];
        switch (gChunk) {
            case Chunk::Size: {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit >= 0) {
                    // Fifteen hex digits stay below 2^60.
                    if (++gChunkDigits > 15)
                        return fail(i);
                    gChunkLeft = gChunkLeft * 16 + static_cast<uint64_t>(digit);
                } else if (gChunkDigits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                    gChunk = Chunk::Ext;
                } else if (gChunkDigits > 0 && c == '\r') {
                    gChunk = Chunk::SizeLf;
                } else {
                    return fail(i);
                }
                ++i;
                break;
            }
            case Chunk::Ext:
                if (c == '\r') {
                    gChunk = Chunk::SizeLf;
                } else if (++gChunkLineBytes > kMaxChunkLineBytes ||
                           hasControl(std::string_view(&c, 1))) {
                    return fail(i);
                }
                ++i;
                break;
            case Chunk::SizeLf:
                if (c != '\n')
                    return fail(i);
                if (gChunkLeft == 0) {
                    gChunk = Chunk::LastCr;
                } else if (gBodyTotal + gChunkLeft > gLimits.maxBodyBytes) {
                    // Refused as soon as a chunk announces what passes the limit.
                    gBodyTooLarge = true;
                    return fail(i);
                } else {
                    gChunk = Chunk::Data;
                }
                ++i;
                break;
            case Chunk::Data: {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(n - i, gChunkLeft));
                gChunkLeft -= k;
                gBodyTotal += k;
                i += k;
                if (gChunkLeft == 0)
                    gChunk = Chunk::DataCr;
                break;
            }
            case Chunk::DataCr:
            case Chunk::LastCr:
                if (c != '\r')
                    return fail(i);
                gChunk = gChunk == Chunk::DataCr ? Chunk::DataLf : Chunk::LastLf;
                ++i;
                break;
            case Chunk::DataLf:
                if (c != '\n')
                    return fail(i);
                gChunk = Chunk::Size;
                gChunkDigits = gChunkLineBytes = 0;
                ++i;
                break;
            case Chunk::LastLf:
                // No trailer fields: the parser does not read them either.
                if (c != '\n')
                    return fail(i);
                gBody = Body::Done;
                return i + 1;
        }
    }
    return i;
}

bool fwHttpConnection::mustClose() const {
    return gCloseAsked || gEof || gHeadLeft > 0 || (gBody != Body::None && gBody != Body::Done);
}

void fwHttpConnection::refuse(int status, std::string_view reason, std::string_view text) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\nConnection: close\r\n";
    if (status == 503)
        out += "Retry-After: 1\r\n";
    out += "\r\n";
    out += text;
    (void)flushPending();
    (void)sendAll(out.data(), out.size(), nullptr, 0);
    gCloseAsked = true;
}

void fwHttpConnection::drainBeforeClose() {
    (void)flushPending();
    ::shutdown(gFd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxDrainMs);
    char scratch[kReadChunk];
    size_t drained = 0;
    while (drained < kMaxDrainBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || pollFor(gFd, POLLIN, static_cast<int>(left)) <= 0)
            return;
        const ssize_t n = ::recv(gFd, scratch, sizeof scratch, 0);
        if (n <= 0)
            return;
        drained += static_cast<size_t>(n);
    }
}

bool fwHttpConnection::is_readable() const {
    if (gPos < gBuf.size())
        return true;
    // The client may wait for what the response wrote (a "100 Continue").
    return flushPending() && pollFor(gFd, POLLIN, static_cast<int>(gReadTimeoutSec * 1000)) > 0;
}

bool fwHttpConnection::is_writable() const {
    return pollFor(gFd, POLLOUT, static_cast<int>(gWriteTimeoutSec * 1000)) > 0;
}

ssize_t fwHttpConnection::read(char* ptr, size_t size) {
    if (size == 0)
        return 0;
    if (gHeadLeft > 0) {
        const size_t k = std::min(size, gHeadLeft);
        std::memcpy(ptr, gBuf.data() + gPos, k);
        gPos += k;
        gHeadLeft -= k;
        return static_cast<ssize_t>(k);
    }
    if (gBody == Body::Failed)
        return -1;
    // Nothing beyond its own body belongs to this request.
    if (gBody != Body::Length && gBody != Body::Chunked)
        return 0;
    // The client may wait for what the response wrote (a "100 Continue").
    if (gPos == gBuf.size() && (!flushPending() || !fill(gReadTimeoutSec)))
        return gEof ? 0 : -1;
    const size_t k = admitBody(gBuf.data() + gPos, std::min(size, gBuf.size() - gPos));
    if (k == 0)
        return -1;
    std::memcpy(ptr, gBuf.data() + gPos, k);
    gPos += k;
    return static_cast<ssize_t>(k);
}

ssize_t fwHttpConnection::write(const char* ptr, size_t size) {
    if (gOut.size() + size <= kCoalesceBytes) {
        gOut.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    const bool sent = sendAll(gOut.data(), gOut.size(), ptr, size);
    gOut.clear();
    return sent ? static_cast<ssize_t>(size) : -1;
}

bool fwHttpConnection::flushPending() const {
    if (gOut.empty())
        return true;
    const bool sent = sendAll(gOut.data(), gOut.size(), nullptr, 0);
    gOut.clear();
    return sent;
}

bool fwHttpConnection::sendAll(const char* a, size_t aSize, const char* b, size_t bSize) const {
    iovec parts[2];
    size_t count = 0;
    if (aSize > 0)
        parts[count++] = {const_cast<char*>(a), aSize};
    if (bSize > 0)
        parts[count++] = {const_cast<char*>(b), bSize};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    while (message.msg_iovlen > 0) {
        const ssize_t n = ::sendmsg(gFd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short send: what went out is skipped.
        auto sent = static_cast<size_t>(n);
        while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
            sent -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
            message.msg_iov->iov_len -= sent;
        }
    }
    return true;
}

void fwHttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (!gRemote.known) {
        addressOf(true, gFd, gRemote.ip, gRemote.port);
        gRemote.known = true;
    }
    ip = gRemote.ip;
    port = gRemote.port;
}

void fwHttpConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    if (!gLocal.known) {
        addressOf(false, gFd, gLocal.ip, gLocal.port);
        gLocal.known = true;
    }
    ip = gLocal.ip;
    port = gLocal.port;
}

// ---- server

void fwHttpStrictServer::widenBacklog() {
    const int fd = svr_sock_.load();
    if (fd != INVALID_SOCKET)
        ::listen(fd, SOMAXCONN);
}

fwHttpStrictServer::Admission fwHttpStrictServer::admit(const std::string& client, int fd) {
    commons::qvLockGuard guard(gClientsLock);
    Client& c = gClients[client];
    if (c.served < gLimits.maxConnectionsPerClient) {
        ++c.served;
        return Admission::Served;
    }
    if (c.waiting.size() < gLimits.maxConnectionsPerClient * kWaitingPerServed) {
        c.waiting.push_back(fd);
        gWaitingTotal.fetch_add(1, std::memory_order_relaxed);
        return Admission::Waiting;
    }
    return Admission::Refused;
}

int fwHttpStrictServer::nextWaiting(const std::string& client) {
    commons::qvLockGuard guard(gClientsLock);
    auto it = gClients.find(client);
    if (it == gClients.end())
        return INVALID_SOCKET;
    if (!it->second.waiting.empty()) {
        const int fd = it->second.waiting.front();
        it->second.waiting.pop_front();
        gWaitingTotal.fetch_sub(1, std::memory_order_relaxed);
        return fd;
    }
    if (--it->second.served == 0)
        gClients.erase(it);
    return INVALID_SOCKET;
}

bool fwHttpStrictServer::process_and_close_socket(socket_t sock) {
    std::string client;
    int clientPort = 0;
    addressOf(true, sock, client, clientPort);
    const Admission admission = admit(client, sock);
    if (admission == Admission::Waiting)
        return true;
    if (admission == Admission::Refused) {
        // Answered without waiting for anything, so that a burst of this client's connections
        // holds no worker. What it has sent so far is read, so that closing does not reset the
        // connection before the answer is read.
        fwHttpConnection conn(sock, gLimits, read_timeout_sec_, write_timeout_sec_);
        conn.refuse(503, "Service Unavailable", "Too many connections from your address\n");
        char scratch[kReadChunk];
        while (::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        ::close(sock);
        return false;
    }
    // This worker serves the client's waiting connections after its own, in arrival order;
    // the client's share stays taken until none waits.
    bool ret = false;
    std::exception_ptr failure;
    for (int fd = sock; fd != INVALID_SOCKET; fd = nextWaiting(client)) {
        try {
            ret = serveConnection(fd, client);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return ret;
}

bool fwHttpStrictServer::hasWaiting(const std::string& client) {
    // A connection queued a moment ago is seen at the next question (a slice later at most).
    if (gWaitingTotal.load(std::memory_order_relaxed) == 0)
        return false;
    commons::qvLockGuard guard(gClientsLock);
    auto it = gClients.find(client);
    return it != gClients.end() && !it->second.waiting.empty();
}

bool fwHttpStrictServer::serveConnection(int fd, const std::string& client) {
    struct Closer {
        int fd;
        ~Closer() {
            tCurrent = nullptr;
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    } closer{fd};
    fwHttpConnection conn(fd, gLimits, read_timeout_sec_, write_timeout_sec_);
    const std::function<bool()> othersWait = [&] { return hasWaiting(client); };
    bool ret = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        // Between requests, not before the first.
        const auto head = conn.nextHead(keep_alive_timeout_sec_, svr_sock_,
                                        left < keep_alive_max_count_ ? othersWait : nullptr);
        if (head != fwHttpConnection::Head::Ready) {
            if (head == fwHttpConnection::Head::Refused)
                conn.drainBeforeClose();
            break;
        }
        bool connectionClosed = false;
        tCurrent = &conn;
        ret = process_request(conn, left == 1, connectionClosed, nullptr);
        tCurrent = nullptr;
        if (!conn.flush() || !ret || connectionClosed)
            break;
        if (conn.mustClose()) {
            conn.drainBeforeClose();
            break;
        }
    }
    return ret;
}

}  // namespace qorvel::fw::httpcontainer
