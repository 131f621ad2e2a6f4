#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvThreadSafety.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace norvane::client {

using SocketAddress = qorvel::netcore::SocketAddress;

// The queued OpenSSL errors of this thread as one text (emptying the queue); empty when none.
std::string takeSslErrors();

// One TCP connection, plain or TLS: the library's plain socket with TLS on top.
//
// The socket thread reads; any thread may write. Reads and writes wait in poll() and never hold
// the TLS lock while waiting, so one SSL object is never used by two threads at once.
// closeAsync() may be called from any thread: it shuts the socket down and wakes every wait.
// Only close(), called by the owning thread, releases the descriptor and the TLS state.
class SocketChannel : public qorvel::netcore::TcpSocket {
public:
    // A new unconnected socket of the address's family.
    static std::shared_ptr<SocketChannel> open(const SocketAddress& forFamily);
    ~SocketChannel() override;

    // Takes ownership of ssl and runs the client handshake within timeoutMs (0: no limit).
    void startTls(SSL* ssl, int32_t timeoutMs);

    // Blocks until some bytes arrive; returns their count, 0 at end of stream.
    size_t read(uint8_t* buf, size_t len) override;
    void writeAll(const uint8_t* data, size_t len) override;
    // Ends the sending direction in order: the TLS close_notify (on a TLS channel), then the
    // socket's sending side, within timeoutMs. Reading goes on until the peer closes. The
    // caller serialises it with the writes; no write may follow.
    void endOutput(int32_t timeoutMs);
    // Once read has returned the end of the stream: waits at most timeoutMs (at least 1) for the
    // end of the TCP stream under it. True when the peer closed it; false when the peer reset the
    // connection (it closed with our bytes unread) or the time passed.
    bool awaitEndOfStream(int32_t timeoutMs) noexcept;

    SSL* ssl() const { return ssl_; }

private:
    explicit SocketChannel(int fd) : TcpSocket(fd) {}
    void releaseExtras() noexcept override;

    SSL* ssl_ = nullptr;
    qorvel::commons::qvMutex sslMutex_;  // serialises the calls on ssl_
};

}  // namespace norvane::client
