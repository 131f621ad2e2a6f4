// Asynchronous TCP server: a listener with one accept thread, and one reading thread per
// started connection that pushes every chunk (one read, at most 256 bytes) to the connection's
// receiver.
//
// Threading model: the accept thread runs onAsyncServerSockAccept; each connection's reading
// thread runs that connection's data and disconnect callbacks; any application thread may call
// sendData, disconnect and shutdown. No callback runs under a lock of the server. Other threads
// never close a descriptor: they shut it down and wake its owner (the reading thread, or the
// accept thread for the listener), which closes it.
//
// Lifetimes: the server is held by std::shared_ptr (create/createNew); the accept thread keeps
// it alive until it ends, each connection until the connection has ended. The global receiver
// is kept until the accept thread ends, each connection's receiver until that connection ends.
#pragma once

#include "commons/ByRefString.h"
#include "commons/asyncserversock/AsyncServerSockCallbacks.h"
#include "commons/netcore/ConnectionList.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpListener.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qorvel::asyncserversock {

class AsyncServerSockInstance;

class AsyncServerSock : public std::enable_shared_from_this<AsyncServerSock> {
    struct Key {};

public:
    // All local addresses, socket id 1, backlog 50.
    [[nodiscard]] static std::shared_ptr<AsyncServerSock> create(
        int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver);
    // Binds at once (bind address none: all local addresses; backlog below 1: 50). A port
    // outside 0..65535 throws std::invalid_argument "Port value out of range: <port>"; a bind
    // failure throws netcore::IOException. The accept thread is not started.
    [[nodiscard]] static std::shared_ptr<AsyncServerSock> create(
        int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
        std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    // As create; an I/O failure gives none and its message in error (when given).
    [[nodiscard]] static std::shared_ptr<AsyncServerSock> createNew(
        int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
        std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
        commons::ByRefString* error);

    AsyncServerSock(Key, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
                    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
                    std::shared_ptr<commons::qvClock> clock);
    ~AsyncServerSock();
    AsyncServerSock(const AsyncServerSock&) = delete;
    AsyncServerSock& operator=(const AsyncServerSock&) = delete;

    // Starts the accept thread. Once.
    void init();
    [[nodiscard]] bool getShutdownStatus() const { return gShutdown.load(); }
    // Called by a connection when its reading loop ends.
    void removeFromInstanceList(const AsyncServerSockInstance* instance);
    // Stops accepting and disconnects every connection; does not wait (awaitThreadsEnded).
    void shutdown();

    // The bound address (with the port chosen for port 0).
    [[nodiscard]] netcore::SocketAddress getLocalAddress() const;
    [[nodiscard]] int32_t getSockID() const { return gSockID; }
    [[nodiscard]] size_t getInstanceCount() const;
    // Waits until the accept thread and every reading thread have ended; false on time-out.
    [[nodiscard]] bool awaitThreadsEnded(int64_t timeoutMs);

private:
    friend class AsyncServerSockInstance;
    // One accepted connection, on the accept thread; raises what the receiver raises.
    void accepted(std::shared_ptr<netcore::TcpSocket> socket);
    void threadStarted();
    void threadEnded();

    mutable commons::qvMutex gLock;
    netcore::ConnectionList<AsyncServerSockInstance> gInstancesOL;
    std::shared_ptr<netcore::TcpListener> gListeningSocket;
    std::atomic<bool> gShutdown{false};
    std::shared_ptr<AsyncServerSockGlobalCallbacks> gGlobalReceiver QV_GUARDED_BY(gLock);
    const int32_t gSockID;
    const std::optional<netcore::SocketAddress> gBindAddr;
    const int32_t gBacklog;
    const std::shared_ptr<commons::qvClock> gClock;
    netcore::AcceptPacer gPacer;
    std::condition_variable gChanged;
    int32_t gLiveThreads QV_GUARDED_BY(gLock) = 0;
    std::atomic<bool> gStarted{false};
};

}  // namespace qorvel::asyncserversock
