// One TCP connection on a non-blocking descriptor, with blocking calls built on poll().
//
// Threads: one thread reads; any thread may write (callers serialise their own writes) and any
// thread may call closeAsync(), which shuts the connection down and wakes every wait through
// an eventfd. The descriptor is released only by close(), after every call in flight has left,
// so its number is never reused while another thread still uses it. Sends never raise SIGPIPE.
// Held by std::shared_ptr; the destructor closes.
//
// Subclasses (the client's TLS channel) reuse the descriptor, the waits and the in-flight
// bookkeeping, and release their own state in releaseExtras().
#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

    // Any thread: shut the connection down and wake every wait. A second call does nothing.
    void closeAsync() noexcept;
    // closeAsync, wait for the other threads' calls to leave, release the descriptor.
    void close() noexcept;

    [[nodiscard]] bool isClosed() const;
    // The peer's address, read once at adoption or connection; unset (len 0) otherwise.
    [[nodiscard]] const SocketAddress& peerAddress() const { return gPeer; }

protected:
    TcpSocket(int fd, int wakeFd) : gFd(fd), gWakeFd(wakeFd) {}
    // A new socket and wake-up descriptor of the family; IOException when either fails.
    static std::pair<int, int> openDescriptors(const SocketAddress& forFamily);

    // Marks one call that uses the descriptor; IOException("Socket closed") once closed.
    class InUse {
    public:
        explicit InUse(TcpSocket& s) : gSocket(s) { gSocket.enter(); }
        ~InUse() { gSocket.leave(); }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        TcpSocket& gSocket;
    };

    int fd() const { return gFd; }
    // Waits for the events or the wake-up; false on time-out (deadline 0: no limit), and
    // IOException("Socket closed") once closed.
    bool waitFor(short events, int64_t deadlineMs);
    // Releases what a subclass added; called by close() before the descriptor is closed.
    virtual void releaseExtras() noexcept {}
    [[noreturn]] void throwClosed() const;
    [[noreturn]] static void throwErrno(const std::string& what, int err);
    static int64_t steadyMs();

private:
    void enter();
    void leave() noexcept;
    // One non-blocking receive: bytes (> 0), 0 at end of stream, -1 when nothing is there.
    ptrdiff_t receiveOnce(uint8_t* buf, size_t len);

    const int gFd;
    const int gWakeFd;
    SocketAddress gPeer;

    mutable commons::qvMutex gStateLock;
    std::condition_variable gIdle;
    int gActive QV_GUARDED_BY(gStateLock) = 0;
    bool gClosed QV_GUARDED_BY(gStateLock) = false;
    bool gReleased QV_GUARDED_BY(gStateLock) = false;
};

}  // namespace qorvel::netcore
