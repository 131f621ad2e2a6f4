/*
 * Runs one connection at a time on a single thread: run() waits until connecting is allowed,
 * connects, reads until something fails, tears down, and retries at once or after a delay. Frames
 * go to the owner through gCallback on that thread, while send() writes on the caller's thread.
 * Both sides share the channel pointers under sockLock and a set of atomic flags. Time-out and
 * shutdown just close the socket from outside, leaving the cleaning up to the socket thread. A
 * shutdown is final, since nothing here clears gHaveToShutdown.
 */
#include "client/Socketeer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "PlatformSettings.h"
#include "client/SSLConnector.h"
#include "client/SocketExceptions.h"
#include "client/VelmorException.h"
#include "commons/qvClock.h"
#include "log2/Log.h"
#include "log2/PacketLog.h"

namespace norvane::client {

namespace {

const log2::LogBind& socketeerLog() {
    return log2::boundLog<"Socketeer">();
}

void logPacket(std::string_view text, const std::vector<uint8_t>& frame) {
    log2::PacketLog::getObj().logPacket(socketeerLog().gtag, text, log2::Log::Bytes(frame));
}

// Both ends of the port range pass: 0 and 65535 are accepted, 65536 and -1 are not. The exception
// is raised inside a connection attempt, so a bad destination reaches the owner as a connect
// error, not the caller of setDestServerInfo.
void checkDestination(const std::string& host, int32_t port) {
    if (host.empty())
        throw std::invalid_argument("host must be given");
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port out of range:" + std::to_string(port));
}

}  // namespace

// A null clock falls back to the system one. The timer is not made here because it needs a
// shared_ptr to this object, which exists only after construction; create() adds it.
Socketeer::Socketeer(std::weak_ptr<SocketeerOwner> owner, SocketeerTimings t,
                     std::shared_ptr<qorvel::commons::qvClock> clock)
    : timings(t),
      gClock(clock ? std::move(clock) : qorvel::commons::qvClock::system()),
      gCallback(std::move(owner)),
      gauthName(SSLConnector::platformServerName()),
      gdesthost(platform::kDefaultServer),
      greconnectDelay(static_cast<uint64_t>(gClock->currentTimeMillis()), t.reconnectStartMS,
                      t.reconnectMaxMS, gClock) {}

std::shared_ptr<Socketeer> Socketeer::create(std::weak_ptr<SocketeerOwner> owner, bool start,
                                             SocketeerTimings timings,
                                             std::shared_ptr<qorvel::commons::qvClock> clock) {
    std::shared_ptr<Socketeer> s(new Socketeer(std::move(owner), timings, std::move(clock)));
    // Must come before startThread: the socket thread uses gTimeoutTimer without testing it for
    // null.
    s->gTimeoutTimer = IncrementingDelayTimer::create(0, s, s->gClock);
    if (start)
        s->startThread();
    return s;
}

Socketeer::~Socketeer() {
    // The thread holds the object, so this runs once it has finished (or never started).
    if (gTimeoutTimer)
        gTimeoutTimer->shutdownAsync();
    qvLockGuard lk(threadLock);
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // The socket thread may itself drop the last reference; joining itself would fail, and
            // destroying a joinable std::thread would terminate the process.
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void Socketeer::startThread() {
    qvLockGuard lk(threadLock);
    // A second call is a no-op, and a thread that has ended is not started again.
    if (thread.joinable() || gIsDown.load())
        return;
    thread = std::thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "Socketeer");
        self->run();
    });
}

// Gates the next attempt only; clearing the flag leaves a running connection open.
void Socketeer::setConnectable(bool connectable) {
    qvLockGuard lk(connectableSynch);
    if (isConnectable != connectable) {
        isConnectable = connectable;
        connectableChanged.notify_all();
    }
}

// Keeps the TLS flag and certificate name set earlier. A new destination counts from the next
// attempt, because each attempt works on its own copy.
void Socketeer::setDestServerInfo(const std::string& host, int32_t port) {
    qvLockGuard lk(destLock);
    gdesthost = host;
    gdestport = port;
}

void Socketeer::setDestServerInfo(const std::string& host, int32_t port, bool useSSL,
                                  const std::string& certName) {
    qvLockGuard lk(destLock);
    gdesthost = host;
    gdestport = port;
    gUseSSL = useSSL;
    gauthName = certName;
}

void Socketeer::setLocalBindAddress(std::optional<SocketAddress> local) {
    qvLockGuard lk(destLock);
    glocalbindaddress = std::move(local);
}

// Copies all fields under one lock, so an attempt never mixes the host of one setting with the
// port of another.
Socketeer::Destination Socketeer::destination() {
    qvLockGuard lk(destLock);
    return {gdesthost, gdestport, gUseSSL, gauthName, glocalbindaddress};
}

void Socketeer::tryConnectingNow(bool resetDelay) {
    if (resetDelay)
        greconnectDelay.reset();
    greconnectDelay.interrupt();
}

// Closing the socket makes the blocked read fail, so a silent connection ends through the same
// path as a network error or end of stream.
void Socketeer::onDelayTimer(int32_t) {
    closeSocketAsync();
}

void Socketeer::closeSocketAsync() {
    socketeerLog().d("Incrementing delay timer onDelayTimer fired - closing socket");
    // The pointer is copied under sockLock and closed outside it; the copy keeps the channel alive
    // even if teardown drops its own reference meanwhile.
    std::shared_ptr<SocketChannel> s;
    {
        qvLockGuard lk(sockLock);
        s = gsock;
    }
    if (s)
        s->closeAsync();
}

void Socketeer::shutdownAsync() {
    // Set before anything is woken, so a thread that wakes sees it and leaves its loop.
    gHaveToShutdown = true;
    setConnectable(false);
    {
        // Wake a thread waiting to be made connectable even when that flag did not change.
        qvLockGuard lk(connectableSynch);
        // Holding the lock matters: without it the notification could fall between the waiter's
        // test of the flag and its going to sleep, and be lost.
        connectableChanged.notify_all();
    }
    closeSocketAsync();
}

// With no connection up this sends nothing, does not wait and returns false. Called from an owner
// callback during a connection it would use up the whole bound, because the thread that clears
// gConnectionLive would be the one waiting.
bool Socketeer::closeInOrder(int64_t boundMs) {
    const int64_t deadline = gClock->steadyMillis() + boundMs;
    // Stored before the closing flags, since the socket thread reads it once it sees gCloseSent.
    gCloseDeadline = deadline;
    gClosingInOrder = true;
    setConnectable(false);
    {
        // After the frame being written, before any other.
        qvLockGuard lk(gLocker_Send);
        std::shared_ptr<SocketChannel> os;
        {
            qvLockGuard sl(sockLock);
            os = gos;
        }
        if (os) {
            // Set first: the server's answer may be read before endOutput returns.
            gCloseSent = true;
            try {
                // Keeps the bound within 1 and INT32_MAX: 0 becomes 1, and 3000000000 becomes
                // 2147483647 instead of overflowing.
                os->endOutput(static_cast<int32_t>(std::clamp<int64_t>(boundMs, 1, INT32_MAX)));
            } catch (const std::exception& e) {
                // Without our end sent, a later end of stream from the server must not count as an
                // orderly close.
                gCloseSent = false;
                socketeerLog().d("Ending the connection in order failed", e);
            }
        }
        // Set even when there was no socket or endOutput failed. A sender waiting for gLocker_Send
        // finds it set once it gets the lock.
        gOutputEnded = true;
    }
    {
        qvUniqueLock lk(liveLock);
        (void)gClock->waitUntil(liveChanged, lk.native(), deadline,
                                [&]() QV_REQUIRES(liveLock) { return !gConnectionLive; });
    }
    // Closes the socket if the deadline passed first, and wakes a thread still waiting to be made
    // connectable.
    shutdownAsync();
    return gEndedInOrder.load();
}

// Needs a started thread, because gIsDown is set only at the end of run(). With the defaults it
// looks about every 500 ms and throws at the first look more than 30000 ms after the start.
void Socketeer::shutdownSync() {
    shutdownAsync();
    const int64_t start = gClock->steadyMillis();
    for (;;) {
        if (gIsDown.load()) {
            qvLockGuard lk(threadLock);
            // Called on the socket thread itself, the join is skipped, as it would wait for
            // itself.
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
                thread.join();
            return;
        }
        if (gClock->steadyMillis() - start > timings.shutdownSyncLimitMS)
            throw std::runtime_error("Failed to shutdownSync after 30 seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.shutdownSyncPollMS));
    }
}

void Socketeer::hasShutdown(const std::function<void(std::string_view)>& addNotShutdown) const {
    if (!gIsDown.load())
        addNotShutdown("Socketeer has not shutdown");
}

void Socketeer::run() {
    while (!gHaveToShutdown.load()) {
        try {
            {
                qvUniqueLock lk(connectableSynch);
                connectableChanged.wait(lk.native(), [&]() QV_REQUIRES(connectableSynch) {
                    return gHaveToShutdown.load() || isConnectable;
                });
            }
            if (gHaveToShutdown.load() || gClosingInOrder.load())
                break;
            bool connected = connectToServerAndCommunicate();
            // Leaves before the reconnect delay, so an orderly close does not sit through a wait.
            if (gHaveToShutdown.load() || gClosingInOrder.load())
                break;
            if (connected) {
                greconnectDelay.reset();
            } else {
                // Sleeps before incrementing, so the first failure after a reset waits the
                // starting delay and the next one a longer one.
                greconnectDelay.sleep();
                greconnectDelay.increment();
            }
        } catch (const std::exception& e) {
            socketeerLog().e("Error in thread loop; restarting", e);
        } catch (...) {
            socketeerLog().e("Error in thread loop; restarting");
        }
    }
    // Told to stop before gIsDown is published, so whoever sees isDown() knows the timer has been
    // dealt with.
    gTimeoutTimer->shutdownAsync();
    gIsDown = true;
}

// Makes one attempt and serves it to its end. `connected` drives the caller's delay; `initialised`
// decides whether the owner hears of a disconnection or of a connect error.
bool Socketeer::connectToServerAndCommunicate() {
    bool connected = false;
    bool initialised = false;
    std::optional<DisconnectionReasonType> reason;
    std::exception_ptr failure;
    const auto& log = socketeerLog();
    std::shared_ptr<SocketChannel> channel;
    try {
        // Covers the attempt itself, then is armed again after every read; with the default,
        // 300000 ms without data closes the socket.
        gTimeoutTimer->fireAfterMS(timings.connectionTimeoutMS);
        Destination d = destination();
        checkDestination(d.host, d.port);
        if (!d.useSSL) {
            SocketAddress address = SocketAddress::resolve(d.host, d.port);
            channel = SocketChannel::open(address);
            {
                qvLockGuard lk(sockLock);
                // Published before bind and connect, so closeSocketAsync can already reach a
                // socket that is still connecting.
                gsock = channel;
            }
            if (d.local)
                channel->bind(*d.local);
            channel->connect(address, timings.plainConnectTimeoutMS);
        } else {
            SocketAddress address = SocketAddress::resolve(d.host, d.port);
            channel = SSLConnector::connect(address, d.authName, d.local);
            qvLockGuard lk(sockLock);
            gsock = channel;
        }
        connected = true;
        // Drops a partial frame left by the previous connection, which would otherwise be joined
        // to the first bytes of this one.
        grdBuf.reset();
        int64_t now = gClock->currentTimeMillis();
        gconnectedTimestamp = now;
        gLastKnownGoodConnectionMS = now;
        {
            qvLockGuard lk(liveLock);
            // Must precede the publishing of gos: closeInOrder could otherwise find a channel to
            // end, see no live connection and skip its wait.
            gConnectionLive = true;
        }
        {
            qvLockGuard lk(sockLock);
            gos = channel;
        }
        initialised = true;
        // Opens send() only when gos is in place, and before the callback, so the owner may send
        // from inside it.
        gSocketConnectedAndInitialized = true;
        gCallback.onSocketeerConnectedToServer();
        readLoop(*channel);
    } catch (const MalformedPacketException& e) {
        failure = std::current_exception();
        reason = DisconnectionReasonType::MalformedPacket;
        log.e("", e);
    } catch (const VelmorPacketTooLargeException& e) {
        failure = std::current_exception();
        reason = DisconnectionReasonType::MalformedPacket;
        log.e("", e);
    } catch (const VelmorReceivedEOFException& e) {
        // The wait gets what is left of the bound: with a deadline of 10000 and a clock at 9400 it
        // is 600 ms, and past the deadline it is 1 ms.
        failure = std::current_exception();
        // The server's end after ours, and a plain close under it (one with our bytes unread
        // would be a reset): it read everything before our close_notify.
        if (gCloseSent.load() && channel &&
            channel->awaitEndOfStream(static_cast<int32_t>(std::clamp<int64_t>(
                gCloseDeadline.load() - gClock->steadyMillis(), 1, INT32_MAX)))) {
            gEndedInOrder = true;
            reason = DisconnectionReasonType::ClientInitiated;
        } else {
            reason = DisconnectionReasonType::Eof;
        }
        log.d("", e);
    } catch (const CertificateException& e) {
        // This type is not an IOException, so without its own handler it would fall to
        // std::exception and be reported as an internal error.
        failure = std::current_exception();
        reason = DisconnectionReasonType::CertificateException;
        log.d("", e);
    } catch (const IOException& e) {
        failure = std::current_exception();
        reason = DisconnectionReasonType::NetworkError;
        log.d("", e);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        reason = DisconnectionReasonType::ClientInternalError;
        log.e("Unknown error. grdBuf length=" + std::to_string(grdBuf.bufferLength()) +
                  ", grdBufSize=" + std::to_string(grdBuf.validBytes()),
              e);
    } catch (...) {
        failure = std::current_exception();
        reason = DisconnectionReasonType::ClientInternalError;
        log.e("Unknown error. grdBuf length=" + std::to_string(grdBuf.bufferLength()) +
              ", grdBufSize=" + std::to_string(grdBuf.validBytes()));
    }
    // Runs before the owner is told, so in either callback isConnected() is already false.
    teardown();
    if (initialised) {
        // No reason means the read loop returned without throwing, which it does when shutdown was
        // asked for.
        if (!reason) {
            reason = gHaveToShutdown.load() ? DisconnectionReasonType::ClientInitiated
                                            : DisconnectionReasonType::Unknown;
        }
        gCallback.onSocketeerDisconnectedFromServer(*reason);
    } else {
        gCallback.onSocketeerConnectError(failure);
    }
    {
        qvLockGuard lk(liveLock);
        // Cleared after the callback, so a closeInOrder that ends before its deadline returns with
        // the owner already informed.
        gConnectionLive = false;
    }
    liveChanged.notify_all();
    // A connection ended by a malformed frame counts as failed: the next attempt waits, or a
    // server answering so would be asked again in a tight loop.
    return connected && reason != DisconnectionReasonType::MalformedPacket;
}

void Socketeer::teardown() {
    // Turns new senders away first, before the channels are taken from under them.
    gSocketConnectedAndInitialized = false;
    gTimeoutTimer->disable();
    gconnectedTimestamp = 0;
    std::shared_ptr<SocketChannel> s, o;
    {
        qvLockGuard lk(sockLock);
        // Moved out under the lock and closed after it, as close() may block and closeSocketAsync
        // must not wait for that.
        s = std::move(gsock);
        o = std::move(gos);
        gsock.reset();
        gos.reset();
    }
    // close() waits for a sender still inside a write, which the shutdown has woken.
    if (o && o != s)
        o->close();
    if (s)
        s->close();
}

void Socketeer::readLoop(SocketChannel& channel) {
    while (!gHaveToShutdown.load()) {
        if (!readDataIntoBuffer(channel))
            continue;
        // Any bytes count as a sign of life, even when they do not complete a frame.
        gLastKnownGoodConnectionMS = gClock->currentTimeMillis();
        gTimeoutTimer->fireAfterMS(timings.connectionTimeoutMS);
        // One read may complete no frame or several; the callback returns false once shutdown is
        // asked for.
        grdBuf.cutFrames([this](std::vector<uint8_t>&& frame) {
            processPacketSafely(std::move(frame));
            return !gHaveToShutdown.load();
        });
    }
}

// Turns a read of 0 bytes into an exception, so the end of the stream leaves the loop like other
// failures. This relies on prepareRead giving a non-empty span.
bool Socketeer::readDataIntoBuffer(SocketChannel& channel) {
    std::span<uint8_t> space = grdBuf.prepareRead();
    size_t n = channel.read(space.data(), space.size());
    if (n == 0)
        throw VelmorReceivedEOFException("Received EOF");
    grdBuf.commit(n);
    return true;
}

void Socketeer::processPacketSafely(std::vector<uint8_t>&& frame) {
    // Logged before the move, which may leave the vector empty.
    logPacket("Packet received", frame);
    socketeerLog().d("Received packet of size " + std::to_string(frame.size()) + " from server");
    gCallback.onSocketeerReceivedPacket(std::move(frame));
}

// The first test fails fast without queuing behind a writer; the state is tested again under
// gLocker_Send because it may change while waiting. Locks are taken as in closeInOrder,
// gLocker_Send and then sockLock; the reverse order could deadlock.
void Socketeer::send(const std::vector<uint8_t>& frame) {
    if (!gSocketConnectedAndInitialized.load())
        throw SocketNotConnectedException("The socket is currently not connected to the server");
    qvLockGuard lk(gLocker_Send);
    if (gOutputEnded.load())
        throw SocketNotConnectedException("The connection is being closed");
    std::shared_ptr<SocketChannel> os;
    {
        qvLockGuard sl(sockLock);
        // sockLock is released before the write, so another thread can still close the socket
        // under a blocked one.
        os = gos;
    }
    if (!os)
        throw SocketNotConnectedException("The socket is currently not connected to the server(2)");
    try {
        os->writeAll(frame.data(), frame.size());
    } catch (...) {
        // Wraps whatever was thrown and keeps it as the cause. Part of the frame may already be
        // written by then.
        throw PacketSendException("Exception while writing to socket", std::current_exception());
    }
    socketeerLog().d("Sent packet of " + std::to_string(frame.size()) + " bytes to server");
    logPacket("Packet sent", frame);
}

}  // namespace norvane::client
