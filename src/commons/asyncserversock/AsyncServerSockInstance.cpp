/*
 * Carries one accepted connection from its hand-over to the closing of its socket. A detached
 * thread reads chunks, passes each to the receiver, and after the loop reports the end, leaves the
 * parent's list and closes the socket. Sends and disconnects from other threads work on a shared
 * reference to the same socket and set gInstanceShutdown, which the loop tests between reads.
 * gStarted is claimed by whichever of init and closeUnstarted comes first, and that decides who
 * closes the socket.
 */
#include "commons/asyncserversock/AsyncServerSockInstance.h"

#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadNames.h"

#include <thread>

namespace qorvel::asyncserversock {

using commons::qvBString;
using commons::qvLockGuard;
namespace qorvelComn = commons::qorvelComn;

AsyncServerSockInstance::AsyncServerSockInstance(std::shared_ptr<AsyncServerSock> parent,
                                                 std::shared_ptr<netcore::TcpSocket> socket,
                                                 int32_t sockId)
    : gSocket(std::move(socket)), gParent(std::move(parent)), gSockID(sockId) {}

AsyncServerSockInstance::~AsyncServerSockInstance() = default;

// Returns a counted copy taken under the lock, so the socket object outlives a reset of gSocket
// made meanwhile. Null once the connection has been torn down.
std::shared_ptr<netcore::TcpSocket> AsyncServerSockInstance::socket() const {
    qvLockGuard g(gSocketLock);
    return gSocket;
}

std::string AsyncServerSockInstance::getThreadName() const {
    qvLockGuard g(gSocketLock);
    return gThreadName;
}

void AsyncServerSockInstance::init(std::shared_ptr<AsyncServerSockInstanceCallbacks> receiver) {
    // The exchange lets one caller through: a second init, or one after closeUnstarted, returns
    // here and its receiver is not kept.
    if (gStarted.exchange(true))
        return;
    gInstanceReceiver = std::move(receiver);
    std::string name = "AsyncServerSockThread_" + commons::nextDefaultThreadName();
    {
        qvLockGuard g(gSocketLock);
        gThreadName = name;
    }
    // Counted before the thread exists, so its threadEnded cannot come ahead of this call.
    gParent->threadStarted();
    // The captured self keeps the connection alive for the detached thread, even when everyone
    // else has let go of it.
    std::thread([self = shared_from_this(), name] {
        commons::setCurrentThreadName(name);
        try {
            self->run();
        } catch (...) {
            qorvelComn::ierr("Reading thread " + name + " ended by a failure",
                             std::current_exception());
        }
        auto parent = self->gParent;
        parent->threadEnded();
    }).detach();
}

void AsyncServerSockInstance::run() {
    std::shared_ptr<netcore::TcpSocket> sock = socket();
    auto self = shared_from_this();
    try {
        while (sock && !gParent->getShutdownStatus()) {
            if (sock->isClosed() || gInstanceShutdown.load())
                break;
            // A fresh buffer for each read, since the previous one was moved to the receiver,
            // which may keep it.
            qvBString chunk;
            chunk.setAllocLength(READINGBUFFERSIZE);
            size_t n = 0;
            try {
                n = sock->read(chunk.getBuffer()->data(), READINGBUFFERSIZE);
            } catch (const netcore::IOException&) {
                // A failed read ends the connection like the end of the stream, unreported.
                n = 0;
            }
            if (n == 0) {
                gInstanceShutdown.store(true);
                break;
            }
            // Cuts the content to what arrived: a read of 10 bytes gives a length of 10 in a
            // buffer of 256.
            chunk.setContentLength(static_cast<int32_t>(n));
            // Tested again because a disconnect may have come while the read was blocked; such
            // late bytes are dropped.
            if (gInstanceReceiver && !gInstanceShutdown.load())
                gInstanceReceiver->onAsyncServerSockData(self, std::move(chunk), gSockID);
        }
    } catch (...) {
        qorvelComn::ierr("Error in onAsyncServerSockData; ending the connection",
                         std::current_exception());
        gInstanceShutdown.store(true);
    }
    // Has its own try, so a throwing receiver cannot skip the removal and the close below.
    try {
        if (gInstanceReceiver)
            gInstanceReceiver->onAsyncServerSockDisconnect(gSockID);
    } catch (...) {
        qorvelComn::ierr("Error in onAsyncServerSockDisconnect", std::current_exception());
    }
    // Drops the receiver, which may hold this connection (the delimiter adapter does).
    gInstanceReceiver.reset();
    gParent->removeFromInstanceList(this);
    if (sock)
        sock->close();
    // From here on socket() gives null, so later sends return early and the address getters report
    // none.
    qvLockGuard g(gSocketLock);
    gSocket.reset();
}

void AsyncServerSockInstance::closeUnstarted() {
    if (gStarted.exchange(true))
        return;
    // No reading thread will ever own this socket: close it here, after any send in flight.
    gInstanceShutdown.store(true);
    gParent->removeFromInstanceList(this);
    std::shared_ptr<netcore::TcpSocket> sock;
    {
        // Takes the socket out under the lock but closes it after release, so getters and senders
        // do not wait for the close.
        qvLockGuard g(gSocketLock);
        sock = std::move(gSocket);
    }
    if (sock)
        sock->close();
}

void AsyncServerSockInstance::sendData(const qvBString& data) {
    std::shared_ptr<netcore::TcpSocket> sock = socket();
    if (!sock) {
        gInstanceShutdown.store(true);
        return;
    }
    int32_t len = data.getContentLength();
    if (len <= 0)
        return;
    // Held for the whole write, while gSocketLock is already free: disconnect can still reach the
    // socket during a blocked send.
    qvLockGuard g(gSyncObject_sendData);
    try {
        sock->writeAll(data.getBuffer()->data(), static_cast<size_t>(len));
    } catch (const netcore::IOException&) {
        // Not reported, not raised: the reading thread ends the connection.
        gInstanceShutdown.store(true);
        sock->closeAsync();
    }
}

void AsyncServerSockInstance::sendData(std::string_view text) {
    qvBString b;
    b.addStringAsBytes(text);
    sendData(b);
}

void AsyncServerSockInstance::disconnect() {
    gInstanceShutdown.store(true);
    if (auto sock = socket())
        sock->closeAsync();
}

std::optional<netcore::SocketAddress> AsyncServerSockInstance::getClientIPAddress() const {
    auto sock = socket();
    if (!sock)
        return std::nullopt;
    return sock->peerAddress();
}

std::string AsyncServerSockInstance::getClientIPAddressAsString() const {
    // Asks once and tests that result, so an end of the connection in between cannot leave an
    // empty optional to be read.
    auto a = getClientIPAddress();
    return a ? a->hostText() : std::string();
}

}  // namespace qorvel::asyncserversock
