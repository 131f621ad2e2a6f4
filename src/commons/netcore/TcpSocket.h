// One TCP connection on a non-blocking descriptor, with blocking calls built on poll().
//
// Threads: one thread reads; any thread may write (callers serialise their own writes) and any
// thread may call closeAsync(), which shuts the connection down and wakes every wait. The
// descriptor is released only by close(), after every call in flight has left, so its number
// is never reused while another thread still uses it. Sends never raise SIGPIPE. Held by
// std::shared_ptr; the destructor closes.
//
// Subclasses (the client's TLS channel) reuse the descriptor, the waits and the in-flight
// bookkeeping, and release their own state in releaseExtras().
#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/WakeableDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::netcore {

class TcpSocket {
public:
    // A new unconnected socket of the address's family.
    [[nodiscard]] static std::shared_ptr<TcpSocket> open(const SocketAddress& forFamily);
    // Takes ownership of a connected descriptor (made non-blocking here).
    [[nodiscard]] static std::shared_ptr<TcpSocket> adopt(int fd);
    virtual ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void bind(const SocketAddress& local);
    // Waits at most timeoutMs (0: no limit) for the connection.
    void connect(const SocketAddress& remote, int32_t timeoutMs);

    // Blocks until some bytes arrive; returns their count, 0 at the end of the stream.
    virtual size_t read(uint8_t* buf, size_t len);
    // As read, waiting at most timeoutMs (0: no limit); none when nothing arrived in time.
    [[nodiscard]] std::optional<size_t> readFor(uint8_t* buf, size_t len, int32_t timeoutMs);
    // Writes every byte (short writes and EINTR are looped).
    virtual void writeAll(const uint8_t* data, size_t len);

    // Ends the sending direction (the peer reads the end of the stream after what was sent);
    // reading goes on.
    void shutdownOutput();

    // Any thread: shut the connection down and wake every wait. A second call does nothing.
    void closeAsync() noexcept { gDesc.closeAsync(); }
    // closeAsync, wait for the other threads' calls to leave, release the descriptor.
    void close() noexcept;

    [[nodiscard]] bool isClosed() const { return gDesc.isClosed(); }
    // The peer's address, read once at adoption or connection; unset (len 0) otherwise.
    [[nodiscard]] const SocketAddress& peerAddress() const { return gPeer; }

protected:
    // Takes ownership of a non-blocking socket descriptor.
    explicit TcpSocket(int fd) : gDesc(fd) {}
    // A new non-blocking socket descriptor of the family; IOException when it fails.
    static int openDescriptor(const SocketAddress& forFamily);

    // Marks one call that uses the descriptor; IOException("Socket closed") once closed.
    class InUse {
    public:
        explicit InUse(TcpSocket& s) : gUse(s.gDesc) {}

    private:
        WakeableDescriptor::InUse gUse;
    };

    int fd() const { return gDesc.fd(); }
    bool waitFor(short events, int64_t deadlineMs) { return gDesc.waitFor(events, deadlineMs); }
    // Releases what a subclass added; called by close() before the descriptor is closed.
    virtual void releaseExtras() noexcept {}
    [[noreturn]] void throwClosed() const { WakeableDescriptor::throwClosed(); }
    [[noreturn]] static void throwErrno(const std::string& what, int err);
    static int64_t steadyMs() { return WakeableDescriptor::steadyMs(); }

private:
    // One non-blocking receive: bytes (> 0), 0 at end of stream, -1 when nothing is there.
    ptrdiff_t receiveOnce(uint8_t* buf, size_t len);

    WakeableDescriptor gDesc;
    SocketAddress gPeer;
};

}  // namespace qorvel::netcore
