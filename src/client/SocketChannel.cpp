#include "client/SocketChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "client/SocketExceptions.h"

namespace norvane::client {

namespace {

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string errnoText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf));
}

[[noreturn]] void throwErrno(const std::string& what, int err) {
    std::string msg = what + ": " + errnoText(err);
    switch (err) {
        case ECONNREFUSED:
            throw ConnectException("Connection refused");
        case EHOSTUNREACH:
        case ENETUNREACH:
            throw NoRouteToHostException("No route to host");
        case ETIMEDOUT:
            throw SocketTimeoutException("Connection timed out");
        default:
            throw IOException(msg);
    }
}

// A BIO over the descriptor that sends with MSG_NOSIGNAL, so a peer that has gone away gives
// EPIPE instead of SIGPIPE.
int bioWrite(BIO* b, const char* data, size_t len, size_t* written) {
    BIO_clear_retry_flags(b);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n >= 0) {
        *written = static_cast<size_t>(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(b);
    return 0;
}

int bioRead(BIO* b, char* data, size_t len, size_t* readBytes) {
    BIO_clear_retry_flags(b);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    ssize_t n = ::recv(fd, data, len, 0);
    if (n > 0) {
        *readBytes = static_cast<size_t>(n);
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    return 0;
}

long bioCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int bioDestroy(BIO*) {
    return 1;
}

BIO_METHOD* socketBioMethod() {
    // Created once and kept for the process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nv-socket");
        BIO_meth_set_write_ex(m, bioWrite);
        BIO_meth_set_read_ex(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, bioDestroy);
        return m;
    }();
    return method;
}

}  // namespace

std::string takeSslErrors() {
    std::string out;
    char buf[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out;
}

SocketAddress SocketAddress::resolve(const std::string& host, int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
        if (res)
            ::freeaddrinfo(res);
        throw UnknownHostException(host + ": " + gai_strerror(rc));
    }
    SocketAddress out;
    std::memcpy(&out.addr, res->ai_addr, res->ai_addrlen);
    out.len = res->ai_addrlen;
    ::freeaddrinfo(res);
    return out;
}

std::string SocketAddress::toString() const {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

struct SocketChannel::Use {
    explicit Use(SocketChannel& c) : ch(c) { ch.enter(); }
    ~Use() { ch.leave(); }
    SocketChannel& ch;
};

std::shared_ptr<SocketChannel> SocketChannel::open(const SocketAddress& forFamily) {
    int fd = ::socket(forFamily.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("socket", errno);
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int err = errno;
        ::close(fd);
        throwErrno("eventfd", err);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::shared_ptr<SocketChannel>(new SocketChannel(fd, wake));
}

SocketChannel::~SocketChannel() {
    close();
}

void SocketChannel::enter() {
    std::lock_guard lk(stateMutex_);
    if (closed_)
        throwClosed();
    ++active_;
}

void SocketChannel::leave() noexcept {
    std::lock_guard lk(stateMutex_);
    if (--active_ == 0)
        idle_.notify_all();
}

bool SocketChannel::isClosed() const {
    std::lock_guard lk(stateMutex_);
    return closed_;
}

void SocketChannel::throwClosed() const {
    throw IOException("Socket closed");
}

bool SocketChannel::waitFor(short events, int64_t deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs > 0) {
            int64_t left = deadlineMs - steadyMs();
            if (left <= 0)
                return false;
            timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("poll", errno);
        }
        if (isClosed())
            throwClosed();
        if (rc > 0 && fds[0].revents != 0)
            return true;
    }
}

void SocketChannel::bind(const SocketAddress& local) {
    Use use(*this);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local.addr), local.len) != 0)
        throwErrno("bind " + local.toString(), errno);
}

void SocketChannel::connect(const SocketAddress& remote, int32_t timeoutMs) {
    Use use(*this);
    int64_t deadline = timeoutMs > 0 ? steadyMs() + timeoutMs : 0;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote.addr), remote.len) == 0)
        return;
    if (errno != EINPROGRESS && errno != EINTR)
        throwErrno("connect " + remote.toString(), errno);
    if (!waitFor(POLLOUT, deadline))
        throw SocketTimeoutException("connect timed out");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0)
        throwErrno("connect " + remote.toString(), err);
}

void SocketChannel::startTls(SSL* ssl, int32_t timeoutMs) {
    Use use(*this);
    {
        std::lock_guard lk(sslMutex_);
        ssl_ = ssl;
        BIO* bio = BIO_new(socketBioMethod());
        if (bio == nullptr)
            throw SSLException("BIO_new failed");
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_connect_state(ssl_);
    }
    int64_t deadline = timeoutMs > 0 ? steadyMs() + timeoutMs : 0;
    for (;;) {
        int rc, err, sysErr;
        std::string detail;
        {
            std::lock_guard lk(sslMutex_);
            ERR_clear_error();
            errno = 0;
            rc = SSL_do_handshake(ssl_);
            sysErr = errno;
            err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) {
                detail = takeSslErrors();
                long vr = SSL_get_verify_result(ssl_);
                if (vr != X509_V_OK) {
                    detail += std::string(detail.empty() ? "" : "; ") +
                              "certificate verify failed: " + X509_verify_cert_error_string(vr);
                }
            }
        }
        if (err == SSL_ERROR_NONE)
            return;
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                throw SocketTimeoutException("Read timed out");
            continue;
        }
        if (isClosed())
            throwClosed();
        if (err == SSL_ERROR_SYSCALL && detail.empty()) {
            if (sysErr != 0)
                throw SSLException("TLS handshake failed: " + errnoText(sysErr));
            throw SSLException("Remote host terminated the handshake");
        }
        throw SSLException("TLS handshake failed: " + detail);
    }
}

size_t SocketChannel::read(uint8_t* buf, size_t len) {
    Use use(*this);
    if (len == 0)
        return 0;
    for (;;) {
        if (ssl_ == nullptr) {
            ssize_t n = ::recv(fd_, buf, len, 0);
            if (n > 0)
                return static_cast<size_t>(n);
            if (isClosed())
                throwClosed();
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throwErrno("read", errno);
            waitFor(POLLIN, 0);
            continue;
        }
        int err, sysErr;
        size_t got = 0;
        std::string detail;
        {
            std::lock_guard lk(sslMutex_);
            ERR_clear_error();
            errno = 0;
            int rc = SSL_read_ex(ssl_, buf, len, &got);
            sysErr = errno;
            err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_SSL)
                detail = takeSslErrors();
        }
        if (err == SSL_ERROR_NONE)
            return got;
        if (isClosed())
            throwClosed();
        switch (err) {
            case SSL_ERROR_WANT_READ:
                waitFor(POLLIN, 0);
                continue;
            case SSL_ERROR_WANT_WRITE:
                waitFor(POLLOUT, 0);
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_SYSCALL:
                if (sysErr == 0)
                    return 0;
                throwErrno("read", sysErr);
            default:
                throw SSLException("TLS read failed: " + detail);
        }
    }
}

void SocketChannel::writeAll(const uint8_t* data, size_t len) {
    Use use(*this);
    while (len > 0) {
        if (ssl_ == nullptr) {
            ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
            if (n > 0) {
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
            waitFor(POLLOUT, 0);
            continue;
        }
        int err, sysErr;
        size_t put = 0;
        std::string detail;
        {
            std::lock_guard lk(sslMutex_);
            ERR_clear_error();
            errno = 0;
            int rc = SSL_write_ex(ssl_, data, len, &put);
            sysErr = errno;
            err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_SSL)
                detail = takeSslErrors();
        }
        if (err == SSL_ERROR_NONE) {
            data += put;
            len -= put;
            continue;
        }
        if (isClosed())
            throwClosed();
        switch (err) {
            // Waiting for input here only happens during renegotiation; the reader consumes it.
            case SSL_ERROR_WANT_READ:
                waitFor(POLLIN, steadyMs() + 50);
                continue;
            case SSL_ERROR_WANT_WRITE:
                waitFor(POLLOUT, 0);
                continue;
            case SSL_ERROR_SYSCALL:
                throwErrno("write", sysErr ? sysErr : EPIPE);
            default:
                throw SSLException("TLS write failed: " + detail);
        }
    }
}

void SocketChannel::closeAsync() noexcept {
    std::lock_guard lk(stateMutex_);
    if (closed_ || released_)
        return;
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void SocketChannel::close() noexcept {
    closeAsync();
    std::unique_lock lk(stateMutex_);
    if (released_)
        return;
    idle_.wait(lk, [&] { return active_ == 0; });
    released_ = true;
    lk.unlock();
    {
        std::lock_guard sl(sslMutex_);
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
    ::close(fd_);
    ::close(wakeFd_);
}

}  // namespace norvane::client
