/*
 * Builds blocking connect, read and write calls on a non-blocking descriptor: each tries the
 * system call first and polls only when it would block. Every call that uses the descriptor holds
 * an InUse mark, which keeps close() from releasing it meanwhile. After a failed or empty result
 * the closed state is checked before errno or the end of the stream is believed, because
 * closeAsync() itself makes those calls return.
 */
#include "commons/netcore/TcpSocket.h"

#include "commons/netcore/NetExceptions.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qorvel::netcore {

void TcpSocket::throwErrno(const std::string& what, int err) {
    // These three cases replace the caller's text with a fixed message and a subclass, so a caller
    // can tell why a connect failed; the errno is kept in each.
    switch (err) {
        case ECONNREFUSED:
            throw ConnectException("Connection refused", err);
        case EHOSTUNREACH:
        case ENETUNREACH:
            throw NoRouteToHostException("No route to host", err);
        case ETIMEDOUT:
            throw SocketTimeoutException("Connection timed out", err);
        default:
            throw IOException(what + ": " + WakeableDescriptor::errnoText(err), err);
    }
}

int TcpSocket::openDescriptor(const SocketAddress& forFamily) {
    // An address without a family gets an IPv4 socket.
    int family = forFamily.addr.ss_family == AF_UNSPEC ? AF_INET : forFamily.addr.ss_family;
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("socket", errno);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::shared_ptr<TcpSocket> TcpSocket::open(const SocketAddress& forFamily) {
    return std::shared_ptr<TcpSocket>(new TcpSocket(openDescriptor(forFamily)));
}

std::shared_ptr<TcpSocket> TcpSocket::adopt(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto s = std::shared_ptr<TcpSocket>(new TcpSocket(fd));
    s->gPeer.len = sizeof s->gPeer.addr;
    // The peer may already have gone; the address then stays unset and the socket is still handed
    // out.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&s->gPeer.addr), &s->gPeer.len) != 0)
        s->gPeer = SocketAddress{};
    return s;
}

TcpSocket::~TcpSocket() {
    // Virtual calls in a destructor no longer reach the subclass, so a subclass with its own
    // releaseExtras() must call close() in its own destructor.
    close();
}

void TcpSocket::bind(const SocketAddress& local) {
    InUse use(*this);
    if (::bind(fd(), reinterpret_cast<const sockaddr*>(&local.addr), local.len) != 0)
        throwErrno("bind " + local.toString(), errno);
}

void TcpSocket::connect(const SocketAddress& remote, int32_t timeoutMs) {
    InUse use(*this);
    int64_t deadline = timeoutMs > 0 ? steadyMs() + timeoutMs : 0;
    if (::connect(fd(), reinterpret_cast<const sockaddr*>(&remote.addr), remote.len) != 0) {
        // After EINTR the connection attempt goes on in the background just as with EINPROGRESS,
        // so both wait for the outcome instead of calling connect again.
        if (errno != EINPROGRESS && errno != EINTR)
            throwErrno("connect " + remote.toString(), errno);
        if (!waitFor(POLLOUT, deadline))
            throw SocketTimeoutException("connect timed out", ETIMEDOUT);
        // Writable means only that the attempt has finished; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0)
            throwErrno("connect " + remote.toString(), err);
    }
    gPeer = remote;
}

ptrdiff_t TcpSocket::receiveOnce(uint8_t* buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(fd(), buf, len, 0);
        if (n > 0)
            return n;
        // The shutdown done by closeAsync() makes recv return 0, which would otherwise pass for
        // the peer's normal end of stream.
        if (isClosed())
            throwClosed();
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throwErrno("read", errno);
        return -1;
    }
}

size_t TcpSocket::read(uint8_t* buf, size_t len) {
    InUse use(*this);
    if (len == 0)
        return 0;
    for (;;) {
        ptrdiff_t n = receiveOnce(buf, len);
        if (n >= 0)
            return static_cast<size_t>(n);
        waitFor(POLLIN, 0);
    }
}

std::optional<size_t> TcpSocket::readFor(uint8_t* buf, size_t len, int32_t timeoutMs) {
    InUse use(*this);
    if (len == 0)
        return 0;
    // Fixed once, so wake-ups without data do not extend the wait: with 500 ms, a retry after 200
    // ms has 300 left. 0 stands for no limit.
    int64_t deadline = timeoutMs > 0 ? steadyMs() + timeoutMs : 0;
    for (;;) {
        ptrdiff_t n = receiveOnce(buf, len);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (!waitFor(POLLIN, deadline))
            return std::nullopt;
    }
}

void TcpSocket::shutdownOutput() {
    InUse use(*this);
    // ENOTCONN is accepted, since a connection that is already gone has no sending direction left
    // to end.
    if (::shutdown(fd(), SHUT_WR) != 0 && errno != ENOTCONN)
        throwErrno("shutdown", errno);
}

void TcpSocket::writeAll(const uint8_t* data, size_t len) {
    InUse use(*this);
    while (len > 0) {
        ssize_t n = ::send(fd(), data, len, MSG_NOSIGNAL);
        if (n > 0) {
            // A short write moves the window on: if 4,096 of 10,000 bytes are taken, the next send
            // offers the remaining 5,904.
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (isClosed())
            throwClosed();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throwErrno("write", errno);
        // The send buffer is full. There is no time limit, so a peer that stops reading holds this
        // call until the connection fails or closeAsync() is called.
        waitFor(POLLOUT, 0);
    }
}

void TcpSocket::close() noexcept {
    gDesc.close([this] { releaseExtras(); });
}

}  // namespace qorvel::netcore
