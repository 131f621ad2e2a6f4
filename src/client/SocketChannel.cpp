/*
 * Carries TLS over a TCP descriptor through a custom BIO. Handshake, read, write and close share
 * one pattern: take sslMutex_, make one OpenSSL call, classify its result, release the lock, then
 * poll for the direction OpenSSL asked for and try again. Error details are captured before the
 * lock goes, while they still belong to that call. Without an SSL object, reads and writes go
 * straight to TcpSocket. endOutput() comes after the last write, and awaitEndOfStream() after
 * read() has reported the end.
 */
#include "client/SocketChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "client/SocketExceptions.h"

namespace norvane::client {

namespace {

std::string errnoText(int err) {
    char buf[256];
    // Uses the returned pointer, not buf: this form of strerror_r may return a static string and
    // leave buf untouched.
    return std::string(strerror_r(err, buf, sizeof buf));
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
    // The retry flag makes SSL_get_error() report SSL_ERROR_WANT_WRITE, which sends the caller to
    // poll. Without it a full send buffer or an interrupted call would look like a broken
    // connection.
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
    // A recv of 0 is the end of the stream and sets no errno, so errno is consulted only for
    // negative results. The end leaves the retry flag clear, and the callers then see a system
    // error with errno still 0.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    return 0;
}

long bioCtrl(BIO*, int cmd, long, void*) {
    // OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure, so
    // flush must report success even though nothing is buffered here.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* b) {
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
    BIO_set_init(b, 1);
    return 1;
}

int bioDestroy(BIO*) {
    // Leaves the descriptor open: it belongs to the socket, and freeing the SSL object also frees
    // this BIO.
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
    // ERR_get_error() removes the oldest entry first, so two queued errors come out as "first;
    // second". The queue is per thread, so this must run on the thread whose SSL call failed.
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out;
}

std::shared_ptr<SocketChannel> SocketChannel::open(const SocketAddress& forFamily) {
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<SocketChannel>(new SocketChannel(openDescriptor(forFamily)));
}

SocketChannel::~SocketChannel() {
    // Has to happen in this destructor: once the base destructor runs, virtual calls no longer
    // reach this class's releaseExtras().
    close();
}

void SocketChannel::startTls(SSL* ssl, int32_t timeoutMs) {
    InUse use(*this);
    {
        qorvel::commons::qvLockGuard lk(sslMutex_);
        // Stored before anything can throw, so that releaseExtras() frees it even when the set-up
        // fails.
        ssl_ = ssl;
        BIO* bio = BIO_new(socketBioMethod());
        if (bio == nullptr)
            throw SSLException("BIO_new failed");
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd())));
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_connect_state(ssl_);
    }
    // One deadline covers all rounds of the handshake, so a slow peer cannot restart the clock: at
    // 1000 ms with a time-out of 60000 it stays 61000. Zero stands for no limit.
    int64_t deadline = timeoutMs > 0 ? steadyMs() + timeoutMs : 0;
    for (;;) {
        int rc, err, sysErr;
        std::string detail;
        {
            qorvel::commons::qvLockGuard lk(sslMutex_);
            // SSL_get_error() also looks at the thread's error queue, so a stale entry would make
            // a mere wait look like a failure. errno is zeroed for the same reason and saved
            // before later calls can change it.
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
        // Closing from another thread also makes the SSL call fail; checking first reports that as
        // a closed socket and not as a TLS error.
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
    if (ssl_ == nullptr)
        return TcpSocket::read(buf, len);
    InUse use(*this);
    if (len == 0)
        return 0;
    // The lock covers only the SSL call, so writers can get in while this thread waits in poll.
    for (;;) {
        int err, sysErr;
        size_t got = 0;
        std::string detail;
        {
            qorvel::commons::qvLockGuard lk(sslMutex_);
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
    if (ssl_ == nullptr)
        return TcpSocket::writeAll(data, len);
    InUse use(*this);
    while (len > 0) {
        int err, sysErr;
        size_t put = 0;
        std::string detail;
        {
            qorvel::commons::qvLockGuard lk(sslMutex_);
            ERR_clear_error();
            errno = 0;
            int rc = SSL_write_ex(ssl_, data, len, &put);
            sysErr = errno;
            err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_SSL)
                detail = takeSslErrors();
        }
        if (err == SSL_ERROR_NONE) {
            // Position and length move only on success. A retry after a wait thus passes the same
            // arguments, as OpenSSL requires for an unfinished write.
            data += put;
            len -= put;
            continue;
        }
        if (isClosed())
            throwClosed();
        switch (err) {
            // Waiting for input here only happens during renegotiation; the reader consumes it.
            case SSL_ERROR_WANT_READ:
                // Bounded to 50 ms because the reading thread may already have taken the awaited
                // input, in which case poll would not wake for it. The result is ignored: the
                // write is tried again either way.
                waitFor(POLLIN, steadyMs() + 50);
                continue;
            case SSL_ERROR_WANT_WRITE:
                waitFor(POLLOUT, 0);
                continue;
            case SSL_ERROR_SYSCALL:
                // A failure without an errno is reported as a broken pipe, so the exception never
                // carries error 0.
                throwErrno("write", sysErr ? sysErr : EPIPE);
            default:
                throw SSLException("TLS write failed: " + detail);
        }
    }
}

void SocketChannel::endOutput(int32_t timeoutMs) {
    if (ssl_ != nullptr) {
        InUse use(*this);
        const int64_t deadline = steadyMs() + timeoutMs;
        for (;;) {
            int rc, err;
            std::string detail;
            {
                qorvel::commons::qvLockGuard lk(sslMutex_);
                ERR_clear_error();
                // 0: our close_notify is out, the peer's not yet read; 1: both done.
                rc = SSL_shutdown(ssl_);
                err = rc >= 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
                if (err == SSL_ERROR_SSL)
                    detail = takeSslErrors();
            }
            // Wanting to read means our close_notify is out and the peer's is awaited: the
            // socket thread reads it.
            if (err == SSL_ERROR_NONE || err == SSL_ERROR_WANT_READ)
                break;
            if (isClosed())
                throwClosed();
            if (err == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT, deadline))
                    throw SocketTimeoutException("Close timed out");
                continue;
            }
            throw SSLException("TLS close failed: " + detail);
        }
    }
    // Must follow the close_notify, since nothing can be sent once the sending side is shut. A
    // plain channel comes straight here; a time-out or error above skips it.
    shutdownOutput();
}

bool SocketChannel::awaitEndOfStream(int32_t timeoutMs) noexcept {
    const int64_t deadline = steadyMs() + std::max<int32_t>(timeoutMs, 1);
    uint8_t rest[512];
    try {
        for (;;) {
            // Recomputed each round, so arriving bytes, which are discarded, do not extend the
            // wait: with 200 ms allowed, data after 150 ms leaves 50.
            const int64_t left = deadline - steadyMs();
            if (left <= 0)
                return false;
            // The raw stream: after the TLS close nothing but its end may come.
            const auto n = readFor(rest, sizeof rest, static_cast<int32_t>(left));
            if (!n)
                return false;
            if (*n == 0)
                return true;
        }
    } catch (const std::exception&) {
        return false;  // reset, or closed from here
    }
}

void SocketChannel::releaseExtras() noexcept {
    // Waits for an SSL call in progress on another thread to return before freeing the object.
    // Clearing the pointer makes a repeated release harmless.
    qorvel::commons::qvLockGuard sl(sslMutex_);
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

}  // namespace norvane::client
