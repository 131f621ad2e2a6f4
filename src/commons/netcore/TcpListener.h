// A listening TCP socket whose accept() can be woken from any thread.
//
// Threads: one thread accepts; any thread may call closeAsync(), which wakes a waiting
// accept() (it then fails with IOException "Socket closed"). close() releases the descriptor
// after the accept in flight has left. Held by std::shared_ptr; the destructor closes.
#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <memory>

namespace qorvel::netcore {

class TcpListener {
public:
    // Binds (SO_REUSEADDR) and listens; a backlog below 1 means 50. IOException on failure,
    // with nothing left open.
    [[nodiscard]] static std::shared_ptr<TcpListener> listen(const SocketAddress& local,
                                                             int32_t backlog);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Waits for the next connection. IOException on failure (osError() tells a shortage of
    // descriptors or memory: isResourceShortage) and once closed.
    [[nodiscard]] std::shared_ptr<TcpSocket> accept();
    // The bound address (with the port chosen for port 0).
    [[nodiscard]] const SocketAddress& localAddress() const { return gLocal; }

    void closeAsync() noexcept;
    void close() noexcept;
    [[nodiscard]] bool isClosed() const;

    // EMFILE, ENFILE, ENOBUFS, ENOMEM: accepting again at once would fail the same way.
    [[nodiscard]] static bool isResourceShortage(int osError);

private:
    TcpListener(int fd, int wakeFd) : gFd(fd), gWakeFd(wakeFd) {}

    const int gFd;
    const int gWakeFd;
    SocketAddress gLocal;

    mutable commons::qvMutex gStateLock;
    std::condition_variable gIdle;
    int gActive QV_GUARDED_BY(gStateLock) = 0;
    bool gClosed QV_GUARDED_BY(gStateLock) = false;
    bool gReleased QV_GUARDED_BY(gStateLock) = false;
};

}  // namespace qorvel::netcore
