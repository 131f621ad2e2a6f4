#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "client/DisconnectionReasonType.h"

namespace norvane::client {

// What the socket thread reports to the object that owns it (the connection). Every call
// comes on the socket thread.
class SocketeerOwner {
public:
    virtual ~SocketeerOwner() = default;
    // A connection attempt failed before the socket was ready; no disconnection follows.
    virtual void onSocketeerConnectError(const std::exception_ptr& failure) = 0;
    virtual void onSocketeerConnectedToServer() = 0;
    virtual void onSocketeerDisconnectedFromServer(DisconnectionReasonType reason) = 0;
    // One whole frame (header and body).
    virtual void onSocketeerReceivedPacket(std::vector<uint8_t> frame) = 0;
};

}  // namespace norvane::client
