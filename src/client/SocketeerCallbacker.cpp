/*
 * Forwards each event to the owner in two steps: owner() turns the weak reference into a strong
 * one for the length of the call, and guarded() stops whatever the call throws. The owner can
 * therefore be replaced or destroyed while the socket thread runs.
 */
#include "client/SocketeerCallbacker.h"

#include "log2/Log.h"

namespace norvane::client {

namespace {

const log2::LogBind& callbackerLog() {
    return log2::boundLog<"SocketeerCallbacker">();
}

// Catches non-standard exceptions too; `what` is the log text.
template <class F>
void guarded(const char* what, F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        callbackerLog().e(what, e);
    } catch (...) {
        callbackerLog().e(what);
    }
}

}  // namespace

void SocketeerCallbacker::setOwner(std::weak_ptr<SocketeerOwner> owner) {
    qorvel::commons::qvLockGuard lk(ownerLock);
    gConnection = std::move(owner);
}

// The lock covers only the copying of the pointer, not the callback, so an owner may call setOwner
// from inside one without deadlock.
std::shared_ptr<SocketeerOwner> SocketeerCallbacker::owner() {
    qorvel::commons::qvLockGuard lk(ownerLock);
    return gConnection.lock();
}

void SocketeerCallbacker::onSocketeerConnectError(const std::exception_ptr& failure) {
    guarded("Error in onSocketeerConnectError. Ignoring.", [&] {
        if (auto o = owner())
            o->onSocketeerConnectError(failure);
    });
}

void SocketeerCallbacker::onSocketeerConnectedToServer() {
    guarded("Error in onSocketeerConnectedToServer. Ignoring.", [&] {
        if (auto o = owner())
            o->onSocketeerConnectedToServer();
    });
}

void SocketeerCallbacker::onSocketeerDisconnectedFromServer(DisconnectionReasonType reason) {
    guarded("Error in onSocketeerDisconnectedFromServer. Ignoring.", [&] {
        if (auto o = owner())
            o->onSocketeerDisconnectedFromServer(reason);
    });
}

void SocketeerCallbacker::onSocketeerReceivedPacket(std::vector<uint8_t> frame) {
    guarded("Error in onSocketeerReceivedPacket. Ignoring.", [&] {
        // The frame is moved on, not copied; with no owner it is simply dropped.
        if (auto o = owner())
            o->onSocketeerReceivedPacket(std::move(frame));
    });
}

}  // namespace norvane::client
