/*
 * Runs a TCP client on one detached thread that waits until connecting is allowed, connects, reads
 * into a growing buffer and passes the bytes to the callback, then starts over until shutdown or
 * until retrying is off. The read buffer is worked on by that thread alone once it runs; senders
 * and closers reach the socket through a shared pointer under its own lock. Shutdown sets a flag,
 * wakes the waits and closes the socket, so that the thread leaves whichever step it is in.
 */
#include "commons/asyncclientsock5/AsyncClientSock5.h"

#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadNames.h"

#include <cstring>
#include <stdexcept>
#include <thread>

namespace qorvel::asyncclientsock5 {

using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;
using Reason = ACSDisconnectionReasonType;

// Instances live in a shared_ptr, because init uses shared_from_this to keep the object alive for
// its thread.
std::shared_ptr<AsyncClientSock5> AsyncClientSock5::create(
    std::shared_ptr<AsyncClientSock5Callbacks> callbacks, std::shared_ptr<commons::qvClock> clock) {
    return std::make_shared<AsyncClientSock5>(Key{}, std::move(callbacks), std::move(clock));
}

AsyncClientSock5::AsyncClientSock5(Key, std::shared_ptr<AsyncClientSock5Callbacks> callbacks,
                                   std::shared_ptr<commons::qvClock> clock)
    : gCallback(std::move(callbacks)),
      gClock(clock ? std::move(clock) : commons::qvClock::system()) {}

void AsyncClientSock5::enableSSL(const std::string& authName) {
    {
        qvLockGuard g(gSettingsLock);
        gauthName = authName;
    }
    gUseSSL.store(true);
}

void AsyncClientSock5::setDestServerInfo(const std::optional<std::string>& host, int32_t port) {
    {
        // Stored even if the checks below throw; the address used for connecting changes only
        // after the lookup.
        qvLockGuard g(gSettingsLock);
        ghost = host;
        gport = port;
    }
    if (!host)
        throw std::invalid_argument("hostname can't be null");
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port out of range:" + std::to_string(port));
    std::optional<netcore::SocketAddress> target;
    std::string error;
    try {
        // Looked up without the lock, since resolving may block. A failed lookup is not thrown:
        // its text is kept, and the next connection attempt reports it. Reconnects reuse the
        // address found here.
        target = netcore::SocketAddress::resolve(*host, port);
    } catch (const netcore::UnknownHostException& e) {
        error = e.what();
    }
    qvLockGuard g(gSettingsLock);
    gTargetAddr = target;
    gTargetError = error;
}

// Raise the maximum first if a larger size is wanted. The value matters only before init, which
// allocates the buffer.
void AsyncClientSock5::setBufferInitialSizeBytes(int32_t size) {
    if (size <= 0 || size > MAXREADBUFFERSIZE.load())
        throw std::invalid_argument("Invalid read buffer initial size of " + std::to_string(size));
    grdBufInitialSize.store(size);
}

void AsyncClientSock5::setMaxReadBufferSize(int32_t size) {
    if (size <= 0)
        throw std::invalid_argument("Invalid max buffer size of " + std::to_string(size));
    MAXREADBUFFERSIZE.store(size);
}

void AsyncClientSock5::setConnectable(bool connectable) {
    {
        qvLockGuard g(gLocker_ConnectableSynch);
        if (gIsConnectable == connectable)
            return;
        gIsConnectable = connectable;
    }
    gConnectableChanged.notify_all();
}

void AsyncClientSock5::hasShutdown(commons::qvShutdownInfo& info) const {
    if (!gIsDown.load())
        info.addNotShutdown("AsyncClientSock5 has not shutdown");
}

void AsyncClientSock5::init() {
    // Only the first call starts a thread, so a client that was shut down cannot be started again.
    if (gStarted.exchange(true))
        return;
    grdBuf.assign(static_cast<size_t>(grdBufInitialSize.load()), 0);
    gBufCapacity.store(static_cast<int32_t>(grdBuf.size()));
    setConnectable(true);
    // The captured pointer keeps the object alive while the detached thread runs, even after the
    // caller drops its own.
    std::thread([self = shared_from_this()] {
        commons::setCurrentThreadName("AsyncClientSock5");
        try {
            self->run();
        } catch (...) {
            qorvelComn::ierr("AsyncClientSock5 thread ended by a failure",
                             std::current_exception());
        }
        {
            // Set under the waiters' lock, so shutdownSync cannot miss the notification between
            // its check and its wait.
            qvLockGuard g(self->gLocker_ConnectableSynch);
            self->gIsDown.store(true);
        }
        self->gConnectableChanged.notify_all();
    }).detach();
}

// Shutdown ends this wait too, so the caller must test gHaveToShutdown afterwards.
void AsyncClientSock5::waitUntilConnectableOrShutdown() {
    qvUniqueLock lk(gLocker_ConnectableSynch);
    gClock->wait(gConnectableChanged, lk.native(), [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
        return gHaveToShutdown.load() || gIsConnectable;
    });
}

// Waits on the condition variable instead of sleeping, so that shutdownAsync cuts the pause short.
void AsyncClientSock5::sleepBetweenAttempts() {
    qvUniqueLock lk(gLocker_ConnectableSynch);
    gClock->waitFor(gConnectableChanged, lk.native(), SLEEPTIMEBETWEENRECONNECTTRIESMS.load(),
                    [&] { return gHaveToShutdown.load(); });
}

void AsyncClientSock5::run() {
    while (!gHaveToShutdown.load()) {
        try {
            waitUntilConnectableOrShutdown();
            if (gHaveToShutdown.load())
                break;
            bool established = connectToServerAndCommunicate();
            // With retrying off, the thread ends after this attempt, whether or not it connected.
            if (!gRetryConnecting.load())
                gHaveToShutdown.store(true);
            // A connection that was established and then lost is retried at once; only a failed
            // connect waits first.
            if (!gHaveToShutdown.load() && !established)
                sleepBetweenAttempts();
        } catch (...) {
            qorvelComn::ierr("Error in thread loop; restarting", std::current_exception());
            // The delay also follows this failure, so a refused set-up does not spin.
            if (!gHaveToShutdown.load())
                sleepBetweenAttempts();
        }
    }
}

// A recorded error wins even during shutdown. ClientInitiated is given only when the read loop
// ended through the flag, without an exception.
const Reason& AsyncClientSock5::deduceReasonForDisconnection(const Reason* recorded) const {
    if (recorded)
        return *recorded;
    return gHaveToShutdown.load() ? Reason::ClientInitiated : Reason::Unknown;
}

bool AsyncClientSock5::connectToServerAndCommunicate() {
    // Thrown outside the try below, so neither closing callback is made; run logs it and pauses.
    if (gUseSSL.load())
        throw std::runtime_error("SSL currently not supported");
    // established tells run whether to skip the pause, while usable picks the closing callback.
    bool established = false;
    bool usable = false;
    const Reason* reason = nullptr;
    std::exception_ptr failure;
    std::shared_ptr<netcore::TcpSocket> sock;
    try {
        std::optional<netcore::SocketAddress> target;
        std::string targetError;
        {
            // Copied so that the lock is not held while connecting; a new destination applies from
            // the next attempt.
            qvLockGuard g(gSettingsLock);
            target = gTargetAddr;
            targetError = gTargetError;
        }
        if (!target)
            throw netcore::UnknownHostException(targetError.empty() ? "no destination"
                                                                    : targetError);
        sock = netcore::TcpSocket::open(*target);
        {
            // Published before connect, so that closeSocketAsync can reach the socket while the
            // connect is still in progress.
            qvLockGuard g(gSockLock);
            gsock = sock;
        }
        // A stop that came before the socket was published could not reach it.
        if (gHaveToShutdown.load())
            sock->closeAsync();
        sock->connect(*target, CONNECTTIMEOUTMS);
        established = true;
        // Unconsumed bytes of an earlier connection are dropped, but a grown buffer keeps its
        // capacity.
        grdBufSize = 0;
        int64_t now = gClock->currentTimeMillis();
        gconnectedTimestamp.store(now);
        gLastKnownGoodConnectionMS.store(now);
        usable = true;
        // Set before the callback, so that the callback can already send.
        gSocketConnectedAndInitialized.store(true);
        gCallback.onClientSockConnectedToServer();
        readLoop(*sock);
    } catch (const netcore::IOException& e) {
        failure = std::current_exception();
        reason = &Reason::NetworkError;
        qorvelComn::deb(e);
    } catch (const qvSocketPacketTooLargeException& e) {
        failure = std::current_exception();
        reason = &Reason::MalformedPacket;
        qorvelComn::ierr(e);
    } catch (const qvSocketReceivedEOFException& e) {
        failure = std::current_exception();
        reason = &Reason::EOF_;
        qorvelComn::deb(e);
    } catch (...) {
        failure = std::current_exception();
        reason = &Reason::ClientInternalError;
        qorvelComn::ierr("Unknown error. grdBuf length=" + std::to_string(grdBuf.size()) +
                             ", grdBufSize=" + std::to_string(grdBufSize),
                         failure);
    }
    gconnectedTimestamp.store(0);
    gSocketConnectedAndInitialized.store(false);
    {
        // A send already under way may hold its own copy of the pointer, so the socket object can
        // outlive this reset.
        qvLockGuard g(gSockLock);
        gsock.reset();
    }
    if (sock)
        sock->close();
    // Comes after the socket is unpublished and closed, so a send from either callback is refused.
    if (usable)
        gCallback.onClientSockDisconnectedFromServer(deduceReasonForDisconnection(reason));
    else
        gCallback.onClientSockConnectError(failure);
    return established;
}

void AsyncClientSock5::readLoop(netcore::TcpSocket& sock) {
    while (!gHaveToShutdown.load()) {
        if (!readDataIntoBuffer(sock))
            continue;
        gLastKnownGoodConnectionMS.store(gClock->currentTimeMillis());
        // One read may bring several packets, so the callback is asked again until the buffer is
        // empty or it needs more data.
        while (processBuffer() && !gHaveToShutdown.load()) {
        }
    }
}

// Only grows the buffer and keeps its contents. Lowering the maximum later does not shrink a
// buffer already allocated.
void AsyncClientSock5::ensureBufferSpaceAtLeast(int64_t size) {
    if (static_cast<int64_t>(grdBuf.size()) >= size)
        return;
    if (size > MAXREADBUFFERSIZE.load())
        throw qvSocketPacketTooLargeException("Too large a buffer requested:" +
                                              std::to_string(size));
    grdBuf.resize(static_cast<size_t>(size));
    gBufCapacity.store(static_cast<int32_t>(grdBuf.size()));
}

bool AsyncClientSock5::readDataIntoBuffer(netcore::TcpSocket& sock) {
    int64_t capacity = static_cast<int64_t>(grdBuf.size());
    // Doubles the capacity when free space runs low, capped at the maximum: with a maximum of
    // 10000, 8192 becomes 10000. At the maximum nothing changes and the remaining space is used up
    // first.
    if (capacity - grdBufSize < ENLARGEBUFFERONFREESPACEBELOWBYTES) {
        ensureBufferSpaceAtLeast(std::min<int64_t>(capacity * 2, MAXREADBUFFERSIZE.load()));
        capacity = static_cast<int64_t>(grdBuf.size());
    }
    int64_t free = capacity - grdBufSize;
    // The buffer can't grow and is full of data the callback has not consumed; the connection then
    // ends with MalformedPacket.
    if (free <= 0)
        throw qvSocketPacketTooLargeException("No free space to read from socket." +
                                              std::to_string(capacity) + "," +
                                              std::to_string(grdBufSize));
    size_t n = sock.read(grdBuf.data() + grdBufSize, static_cast<size_t>(free));
    if (n == 0)
        throw qvSocketReceivedEOFException("Received EOF");
    grdBufSize += static_cast<int32_t>(n);
    return true;
}

// The callback's result decides: positive is the number of bytes consumed, 0 waits for more data,
// and -n asks for a buffer of at least n bytes. With 100 bytes held, 30 moves the other 70 to the
// front and returns true, while -5000 ensures 5000 bytes of capacity and returns false, so that
// more is read.
bool AsyncClientSock5::processBuffer() {
    if (grdBufSize == 0)
        return false;
    // The span covers the whole capacity; only its first grdBufSize bytes are received data.
    int32_t r = gCallback.onClientSockReceivedData(std::span<const uint8_t>(grdBuf), grdBufSize);
    if (r == 0)
        return false;
    if (r > 0) {
        if (r >= grdBufSize) {
            grdBufSize = 0;
        } else {
            std::memmove(grdBuf.data(), grdBuf.data() + r, static_cast<size_t>(grdBufSize - r));
            grdBufSize -= r;
        }
        return true;
    }
    // In 64 bits, so that INT_MIN asks for 2^31 bytes (too large) rather than overflowing.
    int64_t needed = -static_cast<int64_t>(r);
    // The size counts the bytes already held, not just the extra space wanted.
    ensureBufferSpaceAtLeast(needed);
    return false;
}

void AsyncClientSock5::send(std::span<const uint8_t> data) {
    if (!gSocketConnectedAndInitialized.load())
        throw qvSocketNotConnectedException("The socket is currently not connected to the server");
    // Held for the whole write, so packets from different threads do not mix. gSockLock is held
    // only for the copy, which lets closeSocketAsync get the socket while a write blocks.
    qvLockGuard g(gLocker_Send);
    std::shared_ptr<netcore::TcpSocket> sock;
    {
        qvLockGuard s(gSockLock);
        sock = gsock;
    }
    // The connection may have ended after the flag was tested.
    if (!sock)
        throw qvSocketNotConnectedException(
            "The socket is currently not connected to the server(2)");
    try {
        sock->writeAll(data.data(), data.size());
    } catch (...) {
        throw qvSocketSendException("Exception while writing to socket", std::current_exception());
    }
    qorvelComn::deb("Sent packet of " + std::to_string(data.size()) + " bytes to server");
}

void AsyncClientSock5::closeSocketAsync() {
    std::shared_ptr<netcore::TcpSocket> sock;
    {
        qvLockGuard g(gSockLock);
        sock = gsock;
    }
    qorvelComn::deb("closeSocketAsync called - closing socket");
    if (sock)
        sock->closeAsync();
}

void AsyncClientSock5::shutdownAsync() {
    {
        // Setting the flag under this lock keeps a thread that has just tested its condition from
        // sleeping through the notification.
        qvLockGuard g(gLocker_ConnectableSynch);
        gHaveToShutdown.store(true);
    }
    gConnectableChanged.notify_all();
    setConnectable(false);
    // Comes after the flag is set, so a loop woken by the closed socket sees the shutdown and does
    // not reconnect.
    closeSocketAsync();
}

// Called on the client's own thread it can only time out, because gIsDown is set when that thread
// finishes.
void AsyncClientSock5::shutdownSync(int64_t timeoutMs) {
    shutdownAsync();
    int64_t start = gClock->steadyMillis();
    qvUniqueLock lk(gLocker_ConnectableSynch);
    while (!gIsDown.load()) {
        // Slices of 500 ms, as the original polling did; ends early once down.
        gClock->waitFor(gConnectableChanged, lk.native(), 500, [&] { return gIsDown.load(); });
        // Tested after each slice, so a limit of 700 ms is noticed at about 1000 ms. The shutdown
        // request stays in force after the throw.
        if (!gIsDown.load() && gClock->steadyMillis() - start > timeoutMs)
            throw std::runtime_error("Failed to shutdownSync after " + std::to_string(timeoutMs) +
                                     " milliseconds");
    }
}

}  // namespace qorvel::asyncclientsock5
