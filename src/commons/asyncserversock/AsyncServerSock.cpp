/*
 * Runs a TCP listener on a detached accept thread and hands each accepted connection to the global
 * receiver as an instance object. The port is bound on creation, init starts the accept thread,
 * and shutdown raises a flag, wakes the thread and ends the listed connections. A count of live
 * threads, guarded by gLock together with the receiver pointer, lets awaitThreadsEnded tell when
 * everything has stopped.
 */
#include "commons/asyncserversock/AsyncServerSock.h"

#include "commons/asyncserversock/AsyncServerSockInstance.h"
#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <stdexcept>
#include <thread>

namespace qorvel::asyncserversock {

using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;

std::shared_ptr<AsyncServerSock> AsyncServerSock::create(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver) {
    return create(port, std::move(receiver), std::nullopt, 1, 50);
}

std::shared_ptr<AsyncServerSock> AsyncServerSock::create(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
    std::shared_ptr<commons::qvClock> clock) {
    // Listening comes first, so a bad port or a failed bind throws before any server object
    // exists.
    auto listener = netcore::TcpListener::listenOn(port, bindAddr, backlog);
    auto s = std::make_shared<AsyncServerSock>(Key{}, std::move(receiver), bindAddr, sockId,
                                               backlog, std::move(clock));
    s->gListeningSocket = std::move(listener);
    return s;
}

std::shared_ptr<AsyncServerSock> AsyncServerSock::createNew(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
    commons::ByRefString* error) {
    // Only I/O failures become a null result; the std::invalid_argument for a port out of range
    // still reaches the caller. On success error is left untouched.
    try {
        return create(port, std::move(receiver), bindAddr, sockId, backlog);
    } catch (const netcore::IOException& e) {
        if (error)
            error->value = e.what();
        return nullptr;
    }
}

// A backlog of 0 or -1 becomes 50, while 1 stays 1. gPacer is built from the member gClock, which
// therefore must stay declared before it, as members are initialised in declaration order.
AsyncServerSock::AsyncServerSock(Key, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
                                 std::optional<netcore::SocketAddress> bindAddr, int32_t sockId,
                                 int32_t backlog, std::shared_ptr<commons::qvClock> clock)
    : gGlobalReceiver(std::move(receiver)),
      gSockID(sockId),
      gBindAddr(bindAddr),
      gBacklog(backlog < 1 ? 50 : backlog),
      gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gPacer(gClock) {}

AsyncServerSock::~AsyncServerSock() = default;

netcore::SocketAddress AsyncServerSock::getLocalAddress() const {
    return gListeningSocket->localAddress();
}

size_t AsyncServerSock::getInstanceCount() const {
    return gInstancesOL.size();
}

void AsyncServerSock::threadStarted() {
    qvLockGuard g(gLock);
    ++gLiveThreads;
}

void AsyncServerSock::threadEnded() {
    {
        qvLockGuard g(gLock);
        --gLiveThreads;
    }
    gChanged.notify_all();
}

bool AsyncServerSock::awaitThreadsEnded(int64_t timeoutMs) {
    qvUniqueLock lk(gLock);
    // The predicate reads gLiveThreads with gLock held by the wait, which the static analysis
    // cannot see.
    return gClock->waitFor(gChanged, lk.native(), timeoutMs,
                           [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gLiveThreads == 0; });
}

void AsyncServerSock::init() {
    // The exchange lets one caller through even when several race. The flag is never cleared, so a
    // server that was shut down cannot be started again.
    if (gStarted.exchange(true))
        return;
    // Counted before the thread exists; if the new thread counted itself, awaitThreadsEnded could
    // see 0 and return too early.
    threadStarted();
    std::thread([self = shared_from_this()] {
        netcore::runAcceptLoop(
            *self->gListeningSocket, self->gPacer,
            {[&] { return self->gShutdown.load(); },
             // Every failure is reported, also the pending accept's that shutdown causes.
             [](const netcore::IOException& e) { qorvelComn::ierr(e); },
             [&](std::shared_ptr<netcore::TcpSocket> s) { self->accepted(std::move(s)); },
             "onAsyncServerSockAccept"});
        {
            // Dropped before threadEnded, so once the count is 0 the server no longer holds the
            // application's receiver.
            qvLockGuard g(self->gLock);
            self->gGlobalReceiver.reset();
        }
        self->threadEnded();
    }).detach();
}

void AsyncServerSock::accepted(std::shared_ptr<netcore::TcpSocket> socket) {
    auto instance =
        std::make_shared<AsyncServerSockInstance>(shared_from_this(), std::move(socket), gSockID);
    // The instance is listed before gShutdown is read, while shutdown sets the flag before it
    // takes its snapshot. A connection accepted during shutdown is therefore either in the
    // snapshot or sees the flag below; the opposite order could miss it.
    gInstancesOL.add(instance);
    std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver;
    {
        qvLockGuard g(gLock);
        receiver = gGlobalReceiver;
    }
    if (gShutdown.load())
        instance->closeUnstarted();
    // Called outside gLock through a local copy, so the receiver may call back into the server. It
    // is told of the connection even when shutdown has begun.
    if (receiver)
        receiver->onAsyncServerSockAccept(instance, gSockID);
}

void AsyncServerSock::removeFromInstanceList(const AsyncServerSockInstance* instance) {
    gInstancesOL.remove(instance);
}

void AsyncServerSock::shutdown() {
    // Set first, so that the accept loop finds the flag raised whichever of the next two calls
    // wakes it.
    gShutdown.store(true);
    gPacer.stop();
    gListeningSocket->closeAsync();
    // Works on a snapshot, because reading threads that end remove their instances from the list
    // meanwhile.
    for (auto& i : gInstancesOL.snapshot()) {
        i->disconnect();
        i->closeUnstarted();
    }
}

}  // namespace qorvel::asyncserversock
