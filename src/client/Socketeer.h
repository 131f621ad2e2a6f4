#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/FrameCutter.h"
#include "client/IncrementingDelayTimer.h"
#include "client/ReconnectDelay.h"
#include "client/SocketChannel.h"
#include "client/SocketeerCallbacker.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

namespace norvane::client {

using qorvel::commons::qvLockGuard;
using qorvel::commons::qvMutex;
using qorvel::commons::qvUniqueLock;

// Time constants of a socket thread; the defaults are the service's.
struct SocketeerTimings {
    int32_t connectionTimeoutMS = 300000;  // idle time-out of an established connection
    int32_t plainConnectTimeoutMS = 30000;
    int64_t shutdownSyncLimitMS = 30000;
    int64_t shutdownSyncPollMS = 500;
    int64_t reconnectStartMS = ReconnectDelay::kDefaultStartMS;
    int64_t reconnectMaxMS = ReconnectDelay::kDefaultMaxMS;
};

// The long-lived daemon thread ("Socketeer") that owns the connection's socket: it connects
// when allowed (plain TCP or TLS), reads and cuts frames, lets other threads send, closes a
// connection that stays silent too long, and after each attempt reconnects at once or waits a
// growing, jittered delay. The thread holds the object until it ends.
class Socketeer : public IncrementingDelayTimerCallback,
                  public std::enable_shared_from_this<Socketeer> {
public:
    using ReconnectDelay = client::ReconnectDelay;

    static constexpr int32_t grdBufDefaultSize = FrameCutter::grdBufDefaultSize;
    static constexpr int32_t ENLARGEBUFFERONFREESPACEBELOWBYTES =
        FrameCutter::ENLARGEBUFFERONFREESPACEBELOWBYTES;
    static constexpr int32_t MAXREADBUFFERSIZE = FrameCutter::MAXREADBUFFERSIZE;
    static constexpr int32_t MAXVALIDOSTRELPACKETSIZE = FrameCutter::MAXVALIDOSTRELPACKETSIZE;
    static constexpr int32_t MIN_BYTES_TO_FIND_OSTREL_PACKET_SIZE =
        FrameCutter::MIN_BYTES_TO_FIND_OSTREL_PACKET_SIZE;

    // An owner created after the socket thread (a connection that is itself shared) is given
    // with setOwner before startThread. The clock stamps the connection and drives its idle
    // time-out and shutdownSync's limit.
    static std::shared_ptr<Socketeer> create(
        std::weak_ptr<SocketeerOwner> owner, bool start, SocketeerTimings timings = {},
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());
    ~Socketeer() override;

    void setOwner(std::weak_ptr<SocketeerOwner> owner) { gCallback.setOwner(std::move(owner)); }
    void startThread();

    void setConnectable(bool connectable);
    void setDestServerInfo(const std::string& host, int32_t port);
    void setDestServerInfo(const std::string& host, int32_t port, bool useSSL,
                           const std::string& certName);
    void setLocalBindAddress(std::optional<SocketAddress> local);

    // Writes one whole frame. SocketNotConnectedException while no socket is ready,
    // PacketSendException when the write fails.
    void send(const std::vector<uint8_t>& frame);

    bool isConnected() const { return gSocketConnectedAndInitialized.load(); }
    int64_t getConnectedTimestamp() const { return gconnectedTimestamp.load(); }
    int64_t getLastKnownGoodConnectionMS() const { return gLastKnownGoodConnectionMS.load(); }

    void resetReconnectDelay() { greconnectDelay.reset(); }
    // Ends a reconnect wait at once; resets the delay first when asked.
    void tryConnectingNow(bool resetDelay);

    void onDelayTimer(int32_t timerId) override;
    void closeSocketAsync();
    // Ends the session in order and for good: no frame is written after the TLS close_notify
    // and the shut sending side; the socket thread reads on (handing over what arrives) until
    // the server closes or boundMs have passed, then the thread ends as on shutdownAsync.
    // Blocks the caller until then. True when the server closed after reading everything
    // written: its end of the stream came after ours.
    bool closeInOrder(int64_t boundMs);
    // True once closeInOrder has ended the sending side: sends fail from then on.
    bool isOutputEnded() const { return gOutputEnded.load(); }
    void shutdownAsync();
    // shutdownAsync, then waits for the thread; std::runtime_error "Failed to shutdownSync
    // after 30 seconds" past the time limit.
    void shutdownSync();
    // Adds "Socketeer has not shutdown" while the thread runs.
    void hasShutdown(const std::function<void(std::string_view)>& addNotShutdown) const;
    bool isDown() const { return gIsDown.load(); }

    ReconnectDelay& reconnectDelay() { return greconnectDelay; }

private:
    Socketeer(std::weak_ptr<SocketeerOwner> owner, SocketeerTimings timings,
              std::shared_ptr<qorvel::commons::qvClock> clock);

    struct Destination {
        std::string host;
        int32_t port;
        bool useSSL;
        std::string authName;
        std::optional<SocketAddress> local;
    };

    void run();
    // True when a connection was established and did not end with a malformed frame.
    bool connectToServerAndCommunicate();
    void readLoop(SocketChannel& channel);
    bool readDataIntoBuffer(SocketChannel& channel);
    void processPacketSafely(std::vector<uint8_t>&& frame);
    Destination destination();
    void teardown();

    const SocketeerTimings timings;
    const std::shared_ptr<qorvel::commons::qvClock> gClock;
    SocketeerCallbacker gCallback;

    mutable qvMutex destLock;
    std::string gauthName QV_GUARDED_BY(destLock);
    std::string gdesthost QV_GUARDED_BY(destLock);
    int32_t gdestport QV_GUARDED_BY(destLock) = 443;
    std::optional<SocketAddress> glocalbindaddress QV_GUARDED_BY(destLock);
    bool gUseSSL QV_GUARDED_BY(destLock) = true;

    // The current socket, for closing from other threads, and the one senders write to.
    mutable qvMutex sockLock;
    std::shared_ptr<SocketChannel> gsock QV_GUARDED_BY(sockLock);
    std::shared_ptr<SocketChannel> gos QV_GUARDED_BY(sockLock);

    std::atomic<bool> gSocketConnectedAndInitialized{false};
    std::atomic<int64_t> gconnectedTimestamp{0};
    std::atomic<int64_t> gLastKnownGoodConnectionMS{0};
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};
    // closeInOrder: asked, no more writes (set under gLocker_Send), our close_notify and end of
    // stream out, the server's close read after them.
    std::atomic<bool> gClosingInOrder{false};
    std::atomic<bool> gOutputEnded{false};
    std::atomic<bool> gCloseSent{false};
    std::atomic<int64_t> gCloseDeadline{0};  // steady ms
    std::atomic<bool> gEndedInOrder{false};
    // Whether a connection is up (from the first write until its end is reported); closeInOrder
    // waits for its end.
    qvMutex liveLock;
    std::condition_variable liveChanged;
    bool gConnectionLive QV_GUARDED_BY(liveLock) = false;

    FrameCutter grdBuf;  // used by the socket thread only

    qvMutex connectableSynch;
    std::condition_variable connectableChanged;
    bool isConnectable QV_GUARDED_BY(connectableSynch) = false;

    std::shared_ptr<IncrementingDelayTimer> gTimeoutTimer;
    // Serialises frame writes: held for a whole frame, so concurrent senders never interleave.
    qvMutex gLocker_Send;
    ReconnectDelay greconnectDelay;

    qvMutex threadLock;
    std::thread thread QV_GUARDED_BY(threadLock);
};

}  // namespace norvane::client
