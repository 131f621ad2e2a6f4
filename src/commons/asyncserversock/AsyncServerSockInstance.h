// One accepted connection of the asynchronous server, served by a reading thread of its own
// (named "AsyncServerSockThread_Thread-N") once init is called. See AsyncServerSock.h for the
// threading model: the reading thread owns the socket and alone closes it; other threads shut
// it down. The end is reported once (onAsyncServerSockDisconnect), also when a callback
// throws, followed by the removal from the server's list and the closing of the socket.
#pragma once

#include "commons/asyncserversock/AsyncServerSockCallbacks.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qorvel::asyncserversock {

class AsyncServerSock;

class AsyncServerSockInstance : public iAsyncServerSockInstance,
                                public std::enable_shared_from_this<AsyncServerSockInstance> {
public:
    // The most bytes one read takes.
    static constexpr int32_t READINGBUFFERSIZE = 256;

    // Used by the accept loop only.
    AsyncServerSockInstance(std::shared_ptr<AsyncServerSock> parent,
                            std::shared_ptr<netcore::TcpSocket> socket, int32_t sockId);
    ~AsyncServerSockInstance() override;

    void disconnect() override;
    void doDisconnect() { disconnect(); }
    [[nodiscard]] std::optional<netcore::SocketAddress> getClientIPAddress() const override;
    [[nodiscard]] std::string getClientIPAddressAsString() const override;
    void init(std::shared_ptr<AsyncServerSockInstanceCallbacks> receiver) override;
    void sendData(const commons::qvBString& data) override;
    void sendData(std::string_view text) override;

    // The reading thread's full name; empty before init.
    [[nodiscard]] std::string getThreadName() const;
    [[nodiscard]] bool hasStarted() const { return gStarted.load(); }
    // Closes the socket of a connection whose reading thread never started (shutdown).
    void closeUnstarted();

private:
    void run();
    [[nodiscard]] std::shared_ptr<netcore::TcpSocket> socket() const;

    mutable commons::qvMutex gSocketLock;
    std::shared_ptr<netcore::TcpSocket> gSocket QV_GUARDED_BY(gSocketLock);
    std::atomic<bool> gInstanceShutdown{false};
    const std::shared_ptr<AsyncServerSock> gParent;
    // Set by init before the reading thread starts; used and dropped by that thread.
    std::shared_ptr<AsyncServerSockInstanceCallbacks> gInstanceReceiver;
    const int32_t gSockID;
    commons::qvMutex gSyncObject_sendData;  // serialises sends: their bytes never interleave
    std::atomic<bool> gStarted{false};
    std::string gThreadName QV_GUARDED_BY(gSocketLock);
};

}  // namespace qorvel::asyncserversock
