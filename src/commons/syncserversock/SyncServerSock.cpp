/*
 * Accepts TCP connections on a detached thread and gives each one to the receiver as an object
 * with blocking, timed reads and serialised writes. The server is bound when created, but accepts
 * only after init. Server and connections share the shutdown state: a connection consults its
 * parent's flag before each read or send, and takes itself off the parent's list when closed.
 * Closing hands the socket pointer to one caller, while calls already in progress keep their own
 * reference to it.
 */
#include "commons/syncserversock/SyncServerSock.h"

#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <stdexcept>
#include <thread>

namespace qorvel::syncserversock {

using commons::qvBString;
using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;

// ---- SyncServerSock ----

std::shared_ptr<SyncServerSock> SyncServerSock::create(
    int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver) {
    return create(port, std::move(receiver), std::nullopt, 50);
}

std::shared_ptr<SyncServerSock> SyncServerSock::create(
    int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t backlog,
    std::shared_ptr<commons::qvClock> clock) {
    // Binding comes first, so a failure throws before any server object exists.
    auto listener = netcore::TcpListener::listenOn(port, bindAddr, backlog);
    auto s = std::make_shared<SyncServerSock>(Key{}, std::move(receiver), bindAddr, backlog,
                                              std::move(clock));
    s->gListeningSocket = std::move(listener);
    return s;
}

// Only netcore::IOException becomes a null result; an out-of-range port still throws
// std::invalid_argument. On success error is left untouched.
std::shared_ptr<SyncServerSock> SyncServerSock::createNew(
    int32_t port, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t backlog, commons::ByRefString* error) {
    try {
        return create(port, std::move(receiver), bindAddr, backlog);
    } catch (const netcore::IOException& e) {
        if (error)
            error->value = e.what();
        return nullptr;
    }
}

// gPacer is built from the member gClock, not the moved-from parameter, so gClock must stay
// declared before it. A null clock means the system clock.
SyncServerSock::SyncServerSock(Key, std::shared_ptr<SyncServerSockGlobalCallbacks> receiver,
                               std::optional<netcore::SocketAddress> bindAddr, int32_t backlog,
                               std::shared_ptr<commons::qvClock> clock)
    : gGlobalReceiver(std::move(receiver)),
      gBindAddr(bindAddr),
      gBacklog(backlog < 1 ? 50 : backlog),
      gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gPacer(gClock) {}

netcore::SocketAddress SyncServerSock::getLocalAddress() const {
    return gListeningSocket->localAddress();
}

size_t SyncServerSock::getInstanceCount() const {
    return gInstancesOL.size();
}

// Also returns true before init, as gAcceptRunning starts false.
bool SyncServerSock::awaitAcceptThreadEnded(int64_t timeoutMs) {
    qvUniqueLock lk(gLock);
    return gClock->waitFor(gChanged, lk.native(), timeoutMs,
                           [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return !gAcceptRunning; });
}

void SyncServerSock::init() {
    // The exchange lets one caller through even when several race. The flag is never cleared, so a
    // server cannot be started again after its accept thread ends.
    if (gStarted.exchange(true))
        return;
    {
        // Set before the thread exists; otherwise a wait right after init could see false and
        // report the thread as ended.
        qvLockGuard g(gLock);
        gAcceptRunning = true;
    }
    std::thread([self = shared_from_this()] {
        netcore::runAcceptLoop(
            *self->gListeningSocket, self->gPacer,
            {[&] { return self->gHaveToShutdown.load(); },
             // Silent once shutting down: shutdown ends the pending accept.
             [&](const netcore::IOException& e) {
                 if (!self->gHaveToShutdown.load())
                     qorvelComn::ierr(e);
             },
             [&](std::shared_ptr<netcore::TcpSocket> s) { self->accepted(std::move(s)); },
             "onSyncServerSockAccept"});
        {
            qvLockGuard g(self->gLock);
            // Dropping the reference here breaks the cycle that a receiver holding this server
            // would form.
            self->gGlobalReceiver.reset();
            self->gAcceptRunning = false;
        }
        self->gChanged.notify_all();
    }).detach();
}

void SyncServerSock::accepted(std::shared_ptr<netcore::TcpSocket> socket) {
    auto instance = std::make_shared<SyncServerSockInstance>(shared_from_this(), std::move(socket));
    // Listed before the shutdown flag is tested below, while shutdown sets the flag before copying
    // the list. A connection arriving at that moment is therefore caught by one side or both, and
    // a double close is harmless.
    gInstancesOL.add(instance);
    std::shared_ptr<SyncServerSockGlobalCallbacks> receiver;
    {
        qvLockGuard g(gLock);
        receiver = gGlobalReceiver;
    }
    if (gHaveToShutdown.load())
        instance->close();
    if (receiver)
        receiver->onSyncServerSockAccept(instance);
}

void SyncServerSock::removeFromInstanceList(const SyncServerSockInstance* instance) {
    gInstancesOL.remove(instance);
}

void SyncServerSock::shutdown() {
    gHaveToShutdown.store(true);
    gPacer.stop();
    gListeningSocket->closeAsync();
    // Each close removes its own entry, so the list is walked as a copy.
    for (auto& i : gInstancesOL.snapshot())
        i->close();
}

// ---- SyncServerSockInstance ----

SyncServerSockInstance::SyncServerSockInstance(std::shared_ptr<SyncServerSock> parent,
                                               std::shared_ptr<netcore::TcpSocket> socket)
    : gSocket(std::move(socket)), gParent(std::move(parent)) {}

SyncServerSockInstance::~SyncServerSockInstance() = default;

std::shared_ptr<netcore::TcpSocket> SyncServerSockInstance::socket() const {
    qvLockGuard g(gSocketLock);
    return gSocket;
}

// The order of the tests decides the message: after close, a read reports the unavailable stream,
// whereas a send reports the close by the application, or the server's shutdown if that has begun.
void SyncServerSockInstance::checkUsable(bool forRead) const {
    if (forRead && !gInpStream.load())
        throw SyncServerSockIsClosedException("The underlying socket stream is unavailable");
    if (gParent->getHaveToShutdown())
        throw SyncServerSockIsClosedException("The server socket subsystem is shutting down");
    if (gInstanceShutdownByApp.load())
        throw SyncServerSockIsClosedException("The socket has been closed by the application");
    if (gInstanceShutdownBySocket.load())
        throw SyncServerSockIsClosedException("The socket has been closed");
    auto sock = socket();
    if (!sock)
        throw SyncServerSockIsClosedException("The underlying socket is unavailable");
    if (sock->isClosed())
        throw SyncServerSockIsClosedException("The underlying socket is closed");
}

std::optional<qvBString> SyncServerSockInstance::readData(int32_t timeoutMs) {
    checkUsable(true);
    if (timeoutMs < 0)
        throw std::invalid_argument("timeout can't be negative: " + std::to_string(timeoutMs));
    // Another thread may close between the check above and this line; the null socket then takes
    // the same path as a failed read.
    auto sock = socket();
    int32_t size = READINGBUFFERSIZE.load();
    qvBString data;
    data.setAllocLength(size);
    std::optional<size_t> n;
    try {
        if (!sock)
            throw netcore::IOException("Socket closed");
        n = sock->readFor(data.getBuffer()->data(), static_cast<size_t>(size), timeoutMs);
    } catch (const netcore::IOException&) {
        // Any failure of the read counts as the end of the stream, unreported.
        n = 0;
    }
    // No value means the time ran out and the connection stays usable; a count of 0 means the
    // stream ended.
    if (!n)
        return std::nullopt;
    if (*n == 0) {
        gInstanceShutdownBySocket.store(true);
        throw SyncServerSockIsClosedException("The underlying socket has closed");
    }
    // Cuts the buffer to what arrived: with size 1600 and 200 bytes read, the content length is
    // 200.
    data.setContentLength(static_cast<int32_t>(*n));
    // Bytes that arrived while the application was closing are dropped.
    if (gInstanceShutdownByApp.load())
        return std::nullopt;
    return data;
}

void SyncServerSockInstance::sendData(const qvBString& data) {
    checkUsable(false);
    auto sock = socket();
    int32_t len = data.getContentLength();
    // Empty data writes nothing, but only after the usability check, so it still throws on a
    // closed connection.
    if (len <= 0 || !sock)
        return;
    qvLockGuard g(gSyncObject_sendData);
    try {
        sock->writeAll(data.getBuffer()->data(), static_cast<size_t>(len));
    } catch (const netcore::IOException&) {
        gInstanceShutdownBySocket.store(true);
        throw;
    }
}

void SyncServerSockInstance::sendData(std::string_view text) {
    qvBString b;
    b.addStringAsBytes(text);
    sendData(b);
}

void SyncServerSockInstance::setReadingBufferSize(int32_t size) {
    // A size of 0 is stored as 1, because readData takes a count of 0 as the end of the stream.
    READINGBUFFERSIZE.store(size < 1 ? 1 : size);
}

void SyncServerSockInstance::close() {
    gInstanceShutdownByApp.store(true);
    gParent->removeFromInstanceList(this);
    gInpStream.store(false);
    std::shared_ptr<netcore::TcpSocket> sock;
    {
        qvLockGuard g(gSocketLock);
        // The move leaves gSocket null, so a second close finds nothing to do. The socket is
        // closed after the lock is released, since that close may wait and socket() needs the
        // lock.
        sock = std::move(gSocket);
    }
    // Wakes a read or write in flight on another thread and waits for it to leave before the
    // descriptor is released.
    if (sock)
        sock->close();
}

std::optional<netcore::SocketAddress> SyncServerSockInstance::getClientIPAddress() const {
    auto sock = socket();
    if (!sock)
        return std::nullopt;
    return sock->peerAddress();
}

// Gives an empty string once the connection is closed.
std::string SyncServerSockInstance::getClientIPAddressAsString() const {
    auto a = getClientIPAddress();
    return a ? a->hostText() : std::string();
}

}  // namespace qorvel::syncserversock
