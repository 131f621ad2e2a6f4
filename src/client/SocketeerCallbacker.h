#pragma once

#include <memory>
#include <mutex>

#include "client/SocketeerOwner.h"
#include "commons/qvThreadSafety.h"

namespace norvane::client {

// Passes the socket thread's events to its owner; a failure raised there is logged and dropped,
// so it never ends the socket thread. An owner that is gone receives nothing.
class SocketeerCallbacker {
public:
    explicit SocketeerCallbacker(std::weak_ptr<SocketeerOwner> owner)
        : gConnection(std::move(owner)) {}

    void setOwner(std::weak_ptr<SocketeerOwner> owner);

    void onSocketeerConnectError(const std::exception_ptr& failure);
    void onSocketeerConnectedToServer();
    void onSocketeerDisconnectedFromServer(DisconnectionReasonType reason);
    void onSocketeerReceivedPacket(std::vector<uint8_t> frame);

private:
    std::shared_ptr<SocketeerOwner> owner();

    qorvel::commons::qvMutex ownerLock;
    std::weak_ptr<SocketeerOwner> gConnection QV_GUARDED_BY(ownerLock);
};

}  // namespace norvane::client
