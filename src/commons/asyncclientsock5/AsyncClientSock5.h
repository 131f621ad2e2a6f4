// A TCP client on a thread of its own ("AsyncClientSock5"): connects to one server, reads
// everything into a growing buffer that the application cuts into packets through its data
// callback, and, when asked to, connects again after every loss of the connection.
//
// Threading model: the client's thread runs the connection loop, every read and every
// callback (through AsyncClientSock5CallbackStub, which swallows the application's failures),
// so callbacks never overlap. Any thread may call send, the setters, closeSocketAsync,
// shutdownAsync and shutdownSync. Other threads never close the socket: closeSocketAsync shuts
// it down and wakes the client's thread, which closes it. After a failed attempt (including a
// refused TLS set-up) the client waits the reconnect delay, which a shutdown ends early.
//
// Held by std::shared_ptr (create); the thread keeps the object alive until the loop ends.
#pragma once

#include "commons/asyncclientsock5/AsyncClientSock5Types.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvClock.h"
#include "commons/qvShutdownInfo.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorvel::asyncclientsock5 {

class AsyncClientSock5 : public std::enable_shared_from_this<AsyncClientSock5> {
    struct Key {};

public:
    static constexpr int32_t ENLARGEBUFFERONFREESPACEBELOWBYTES = 10;
    static constexpr int32_t CONNECTTIMEOUTMS = 30000;

    [[nodiscard]] static std::shared_ptr<AsyncClientSock5> create(
        std::shared_ptr<AsyncClientSock5Callbacks> callbacks,
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    AsyncClientSock5(Key, std::shared_ptr<AsyncClientSock5Callbacks> callbacks,
                     std::shared_ptr<commons::qvClock> clock);
    AsyncClientSock5(const AsyncClientSock5&) = delete;
    AsyncClientSock5& operator=(const AsyncClientSock5&) = delete;

    // Any thread: shuts the current socket down; the blocked read then fails (NetworkError).
    void closeSocketAsync();
    void disableSSL() { gUseSSL.store(false); }
    void enableSSL(const std::string& authName);
    [[nodiscard]] int64_t getConnectedTimestamp() const { return gconnectedTimestamp.load(); }
    [[nodiscard]] int64_t getLastKnownGoodConnectionMS() const {
        return gLastKnownGoodConnectionMS.load();
    }
    // Adds "AsyncClientSock5 has not shutdown" while the loop is running.
    void hasShutdown(commons::qvShutdownInfo& info) const;
    // Creates the read buffer, allows connecting and starts the thread. Once.
    void init();
    [[nodiscard]] bool isConnected() const { return gSocketConnectedAndInitialized.load(); }
    // Writes the whole array; qvSocketSendException (or a subclass) on failure.
    void send(std::span<const uint8_t> data);
    // Sizes of 0 or below, or above the maximum, throw std::invalid_argument.
    void setBufferInitialSizeBytes(int32_t size);
    void setConnectable(bool connectable);
    // Resolves the host now; an unresolvable host fails each attempt as an unknown host. No
    // host: std::invalid_argument "hostname can't be null"; a bad port: "port out of range:".
    void setDestServerInfo(const std::optional<std::string>& host, int32_t port);
    void setMaxReadBufferSize(int32_t size);
    void setRetryConnecting(bool retry) { gRetryConnecting.store(retry); }
    void setSleepTimeBetweenReconnectsMS(int64_t ms) { SLEEPTIMEBETWEENRECONNECTTRIESMS.store(ms); }
    void shutdownAsync();
    // shutdownAsync, then waits in 500 ms slices; std::runtime_error "Failed to shutdownSync
    // after <ms> milliseconds" when the loop has not ended in time.
    void shutdownSync(int64_t timeoutMs);

    [[nodiscard]] bool isDown() const { return gIsDown.load(); }
    // Capacity of the read buffer (the client's thread changes it).
    [[nodiscard]] int32_t getReadBufferCapacity() const { return gBufCapacity.load(); }

private:
    void run();
    bool connectToServerAndCommunicate();
    [[nodiscard]] const ACSDisconnectionReasonType& deduceReasonForDisconnection(
        const ACSDisconnectionReasonType* recorded) const;
    void ensureBufferSpaceAtLeast(int64_t size);
    bool processBuffer();
    bool readDataIntoBuffer(netcore::TcpSocket& sock);
    void readLoop(netcore::TcpSocket& sock);
    void waitUntilConnectableOrShutdown();
    // The reconnect delay; a shutdown ends it early.
    void sleepBetweenAttempts();

    std::atomic<int32_t> grdBufInitialSize{256};
    std::atomic<int32_t> MAXREADBUFFERSIZE{10485760};
    std::atomic<int64_t> SLEEPTIMEBETWEENRECONNECTTRIESMS{5000};
    AsyncClientSock5CallbackStub gCallback;
    const std::shared_ptr<commons::qvClock> gClock;

    mutable commons::qvMutex gSettingsLock;
    std::string gauthName QV_GUARDED_BY(gSettingsLock);
    std::optional<std::string> ghost QV_GUARDED_BY(gSettingsLock);
    int32_t gport QV_GUARDED_BY(gSettingsLock) = 0;
    std::optional<netcore::SocketAddress> gTargetAddr QV_GUARDED_BY(gSettingsLock);
    std::string gTargetError QV_GUARDED_BY(gSettingsLock);
    std::atomic<bool> gUseSSL{true};

    // The current connection; also the output stream of the model.
    mutable commons::qvMutex gSockLock;
    std::shared_ptr<netcore::TcpSocket> gsock QV_GUARDED_BY(gSockLock);

    std::atomic<bool> gSocketConnectedAndInitialized{false};
    std::atomic<int64_t> gconnectedTimestamp{0};
    std::atomic<int64_t> gLastKnownGoodConnectionMS{0};
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};

    // Used by the client's thread only.
    std::vector<uint8_t> grdBuf;
    int32_t grdBufSize = 0;
    std::atomic<int32_t> gBufCapacity{0};

    commons::qvMutex gLocker_ConnectableSynch;
    std::condition_variable gConnectableChanged;
    bool gIsConnectable QV_GUARDED_BY(gLocker_ConnectableSynch) = false;
    std::atomic<bool> gRetryConnecting{false};
    commons::qvMutex gLocker_Send;  // serialises sends: their bytes never interleave
    std::atomic<bool> gStarted{false};
};

}  // namespace qorvel::asyncclientsock5
