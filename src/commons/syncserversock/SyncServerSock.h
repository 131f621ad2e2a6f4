// Synchronous TCP server: a listener with one accept thread that hands every connection to the
// application, which then pulls data with timed reads (readData), writes (sendData) and closes
// (close) on threads of its own.
//
// Threading model: the accept thread runs onSyncServerSockAccept (which should hand the
// connection to a thread and return). One thread reads a connection; any thread may send,
// close or shut the server down. close() and shutdown() from another thread shut the socket
// down, wake the blocked call and release the descriptor only after that call has left.
// No callback runs under a lock of the server.
//
// Lifetimes: the server is held by std::shared_ptr; the accept thread keeps it alive until it
// ends. The receiver is kept until the accept thread ends.
#pragma once

#include "commons/ByRefString.h"
#include "commons/netcore/ConnectionList.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpListener.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qorvelException.h"
#include "commons/qvBString.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::syncserversock {

// The connection is unusable; the message says why.
class SyncServerSockIsClosedException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};

class SyncServerSock;
class SyncServerSockInstance;

class SyncServerSockGlobalCallbacks {
public:
    virtual ~SyncServerSockGlobalCallbacks() = default;
    virtual void onSyncServerSockAccept(const std::shared_ptr<SyncServerSockInstance>& conn) = 0;
};

class SyncServerSockInstance : public std::enable_shared_from_this<SyncServerSockInstance> {
public:
    // Used by the accept loop only.
    SyncServerSockInstance(std::shared_ptr<SyncServerSock> parent,
                           std::shared_ptr<netcore::TcpSocket> socket);
    ~SyncServerSockInstance();

    // Closes the connection and removes it from the server's list. Any thread; repeatable.
    void close();
    [[nodiscard]] std::optional<netcore::SocketAddress> getClientIPAddress() const;
    [[nodiscard]] std::string getClientIPAddressAsString() const;
    // One read of at most READINGBUFFERSIZE bytes, waiting at most timeoutMs (0: no limit);
    // none when nothing arrived in time. SyncServerSockIsClosedException when unusable or
    // ended by the peer; a negative time-out throws std::invalid_argument.
    [[nodiscard]] std::optional<commons::qvBString> readData(int32_t timeoutMs);
    // Writes every byte. SyncServerSockIsClosedException when unusable; the I/O failure of the
    // write (netcore::IOException) after marking the connection closed by the socket.
    void sendData(const commons::qvBString& data);
    // The text as ISO-8859-1 bytes.
    void sendData(std::string_view text);
    // Applies from the next readData; sizes below 1 count as 1.
    void setReadingBufferSize(int32_t size);

private:
    [[nodiscard]] std::shared_ptr<netcore::TcpSocket> socket() const;
    void checkUsable(bool forRead) const;

    mutable commons::qvMutex gSocketLock;
    std::shared_ptr<netcore::TcpSocket> gSocket QV_GUARDED_BY(gSocketLock);
    std::atomic<bool> gInstanceShutdownByApp{false};
    std::atomic<bool> gInstanceShutdownBySocket{false};
    const std::shared_ptr<SyncServerSock> gParent;
    std::atomic<int32_t> READINGBUFFERSIZE{1600};
    commons::qvMutex gSyncObject_sendData;  // serialises sends: their bytes never interleave
    // The stream objects of the model are the socket itself; set until close.
    std::atomic<bool> gInpStream{true};
};

class SyncServerSock : public std::enable_shared_from_this<SyncServerSock> {
    struct Key {};

public:
    // All local addresses, backlog 50.
    [[nodiscard]] static std::shared_ptr<SyncServerSock> create(
        int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver);
    // Binds at once (bind address none: all local addresses; backlog below 1: 50). A port
    // outside 0..65535 throws std::invalid_argument "Port value out of range: <port>"; a bind
    // failure throws netcore::IOException. The accept thread is not started.
    [[nodiscard]] static std::shared_ptr<SyncServerSock> create(
        int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
        std::optional<netcore::SocketAddress> bindAddr, int32_t backlog,
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    // As create; an I/O failure gives none and its message in error (when given).
    [[nodiscard]] static std::shared_ptr<SyncServerSock> createNew(
        int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
        std::optional<netcore::SocketAddress> bindAddr, int32_t backlog,
        commons::ByRefString* error);

    SyncServerSock(Key, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
                   std::optional<netcore::SocketAddress> bindAddr, int32_t backlog,
                   std::shared_ptr<commons::qvClock> clock);
    SyncServerSock(const SyncServerSock&) = delete;
    SyncServerSock& operator=(const SyncServerSock&) = delete;

    // Starts the accept thread. Once.
    void init();
    [[nodiscard]] bool getHaveToShutdown() const { return gHaveToShutdown.load(); }
    void removeFromInstanceList(const SyncServerSockInstance* instance);
    // Stops accepting and closes every connection; the list is empty on return.
    void shutdown();

    [[nodiscard]] netcore::SocketAddress getLocalAddress() const;
    [[nodiscard]] size_t getInstanceCount() const;
    // Waits until the accept thread has ended; false on time-out.
    [[nodiscard]] bool awaitAcceptThreadEnded(int64_t timeoutMs);

private:
    // One accepted connection, on the accept thread; raises what the receiver raises.
    void accepted(std::shared_ptr<netcore::TcpSocket> socket);

    mutable commons::qvMutex gLock;
    netcore::ConnectionList<SyncServerSockInstance> gInstancesOL;
    std::shared_ptr<netcore::TcpListener> gListeningSocket;
    std::atomic<bool> gHaveToShutdown{false};
    std::shared_ptr<SyncServerSockGlobalCallbacks> gGlobalReceiver QV_GUARDED_BY(gLock);
    const std::optional<netcore::SocketAddress> gBindAddr;
    const int32_t gBacklog;
    const std::shared_ptr<commons::qvClock> gClock;
    netcore::AcceptPacer gPacer;
    std::condition_variable gChanged;
    bool gAcceptRunning QV_GUARDED_BY(gLock) = false;
    std::atomic<bool> gStarted{false};
};

}  // namespace qorvel::syncserversock
