#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

namespace norvane::client {

// An IPv4 or IPv6 socket address.
struct SocketAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;

    // Resolves host:port (numeric or by name); UnknownHostException when it cannot.
    static SocketAddress resolve(const std::string& host, int32_t port);
    std::string toString() const;
};

// The queued OpenSSL errors of this thread as one text (emptying the queue); empty when none.
std::string takeSslErrors();

// One TCP connection, plain or TLS, on a non-blocking descriptor.
//
// The socket thread reads; any thread may write. Reads and writes wait in poll() and never hold
// the TLS lock while waiting, so one SSL object is never used by two threads at once.
// closeAsync() may be called from any thread: it shuts the socket down and wakes every wait.
// Only close(), called by the owning thread, releases the descriptor.
class SocketChannel {
public:
    // A new unconnected socket of the address's family.
    static std::shared_ptr<SocketChannel> open(const SocketAddress& forFamily);
    ~SocketChannel();
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    void bind(const SocketAddress& local);
    // Waits at most timeoutMs (0: no limit) for the connection.
    void connect(const SocketAddress& remote, int32_t timeoutMs);
    // Takes ownership of ssl and runs the client handshake within timeoutMs (0: no limit).
    void startTls(SSL* ssl, int32_t timeoutMs);

    // Blocks until some bytes arrive; returns their count, 0 at end of stream.
    size_t read(uint8_t* buf, size_t len);
    void writeAll(const uint8_t* data, size_t len);

    // Any thread: shut the socket down and wake every wait. A second call does nothing.
    void closeAsync() noexcept;
    // Owning thread: closeAsync, wait for other threads' calls to leave, release everything.
    void close() noexcept;

    bool isClosed() const;
    SSL* ssl() const { return ssl_; }

private:
    SocketChannel(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

    // Registers a call that uses the descriptor; IOException("Socket closed") once closed.
    void enter();
    void leave() noexcept;
    struct Use;
    // Waits for events on the descriptor or the wake-up; returns false on time-out.
    bool waitFor(short events, int64_t deadlineMs);
    [[noreturn]] void throwClosed() const;

    int fd_;
    int wakeFd_;
    SSL* ssl_ = nullptr;
    std::mutex sslMutex_;

    mutable std::mutex stateMutex_;
    std::condition_variable idle_;
    int active_ = 0;
    bool closed_ = false;
    bool released_ = false;
};

}  // namespace norvane::client
