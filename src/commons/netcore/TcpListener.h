// A listening TCP socket whose accept() can be woken from any thread, and the pacing of an
// accept loop.
//
// Threads: one thread accepts; any thread may call closeAsync(), which wakes a waiting
// accept() (it then fails with IOException "Socket closed"). close() releases the descriptor
// after the accept in flight has left. Held by std::shared_ptr; the destructor closes.
#pragma once

#include "commons/netcore/NetExceptions.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/netcore/WakeableDescriptor.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::netcore {

class TcpListener {
public:
    // Binds (SO_REUSEADDR) and listens; a backlog below 1 means 50. IOException on failure,
    // with nothing left open.
    [[nodiscard]] static std::shared_ptr<TcpListener> listen(const SocketAddress& local,
                                                             int32_t backlog);
    // A server's listener: the port on the bind address (none: all IPv4 addresses). A port
    // outside 0..65535 throws std::invalid_argument "Port value out of range: <port>".
    [[nodiscard]] static std::shared_ptr<TcpListener> listenOn(
        int32_t port, const std::optional<SocketAddress>& bindAddr, int32_t backlog);
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Waits for the next connection. IOException on failure (osError() tells a shortage of
    // descriptors or memory: isResourceShortage) and once closed.
    [[nodiscard]] std::shared_ptr<TcpSocket> accept();
    // The bound address (with the port chosen for port 0).
    [[nodiscard]] const SocketAddress& localAddress() const { return gLocal; }

    void closeAsync() noexcept { gDesc.closeAsync(); }
    void close() noexcept { gDesc.close(); }
    [[nodiscard]] bool isClosed() const { return gDesc.isClosed(); }

    // EMFILE, ENFILE, ENOBUFS, ENOMEM: accepting again at once would fail the same way.
    [[nodiscard]] static bool isResourceShortage(int osError);

private:
    explicit TcpListener(int fd) : gDesc(fd) {}

    WakeableDescriptor gDesc;
    SocketAddress gLocal;
};

// Paces an accept loop: after a failed accept it reports the failure (a run of shortages
// once) and pauses BACKOFF_MS, so the loop neither spins nor floods its report. The accept
// thread calls next; any thread may call stop.
class AcceptPacer {
public:
    // Pause after a failed accept (accepting again at once would fail the same way).
    static constexpr int64_t BACKOFF_MS = 100;

    explicit AcceptPacer(std::shared_ptr<commons::qvClock> clock) : gClock(std::move(clock)) {}
    // The next connection, or none after a failure: reported through report, then paused
    // unless the listener is closed or stop was called.
    [[nodiscard]] std::shared_ptr<TcpSocket> next(
        TcpListener& listener, const std::function<void(const IOException&)>& report);
    // Ends a pause at once, and every later one.
    void stop();

private:
    const std::shared_ptr<commons::qvClock> gClock;
    commons::qvMutex gLock;
    std::condition_variable gWake;
    bool gStopped QV_GUARDED_BY(gLock) = false;
    bool gShortageReported = false;  // the accept thread's own
};

// What an accept loop does with its events (runAcceptLoop).
struct AcceptLoopHooks {
    // The loop ends once this holds.
    std::function<bool()> stopping;
    // A failed accept.
    std::function<void(const IOException&)> report;
    // A new connection. A failure raised here is reported (with callbackName) and ends the loop.
    std::function<void(std::shared_ptr<TcpSocket>)> accepted;
    std::string callbackName;
};

// Accepts connections, paced, until the listener is closed or stopping holds; then closes the
// listener (the loop's thread owns it). Catches everything.
void runAcceptLoop(TcpListener& listener, AcceptPacer& pacer, const AcceptLoopHooks& hooks);

}  // namespace qorvel::netcore
