#include "commons/asyncserversock/AsyncServerSock.h"

#include "commons/asyncserversock/AsyncServerSockInstance.h"
#include "commons/netcore/NetExceptions.h"
#include "commons/netcore/ThreadNames.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>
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
    if (port < 0 || port > 65535)
        throw std::invalid_argument("Port value out of range: " + std::to_string(port));
    auto s = std::make_shared<AsyncServerSock>(Key{}, std::move(receiver), bindAddr, sockId,
                                               backlog, std::move(clock));
    netcore::SocketAddress local =
        bindAddr ? bindAddr->withPort(port) : netcore::SocketAddress::anyIPv4(port);
    s->gListeningSocket = netcore::TcpListener::listen(local, s->gBacklog);
    return s;
}

std::shared_ptr<AsyncServerSock> AsyncServerSock::createNew(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
    commons::ByRefString* error) {
    try {
        return create(port, std::move(receiver), bindAddr, sockId, backlog);
    } catch (const netcore::IOException& e) {
        if (error)
            error->value = e.what();
        return nullptr;
    }
}

AsyncServerSock::AsyncServerSock(Key, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
                                 std::optional<netcore::SocketAddress> bindAddr, int32_t sockId,
                                 int32_t backlog, std::shared_ptr<commons::qvClock> clock)
    : gGlobalReceiver(std::move(receiver)),
      gSockID(sockId),
      gBindAddr(bindAddr),
      gBacklog(backlog < 1 ? 50 : backlog),
      gClock(clock ? std::move(clock) : commons::qvClock::system()) {}

AsyncServerSock::~AsyncServerSock() = default;

netcore::SocketAddress AsyncServerSock::getLocalAddress() const {
    return gListeningSocket->localAddress();
}

size_t AsyncServerSock::getInstanceCount() const {
    qvLockGuard g(gLock);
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
    return gClock->waitFor(gChanged, lk.native(), timeoutMs,
                           [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gLiveThreads == 0; });
}

void AsyncServerSock::init() {
    if (gStarted.exchange(true))
        return;
    threadStarted();
    std::thread([self = shared_from_this()] {
        try {
            self->run();
        } catch (...) {
            qorvelComn::ierr("Accept thread ended by a failure", std::current_exception());
        }
        self->gListeningSocket->close();
        {
            qvLockGuard g(self->gLock);
            self->gGlobalReceiver.reset();
        }
        self->threadEnded();
    }).detach();
}

void AsyncServerSock::run() {
    bool shortageReported = false;
    while (!gShutdown.load()) {
        std::shared_ptr<netcore::TcpSocket> accepted;
        try {
            accepted = gListeningSocket->accept();
        } catch (const netcore::IOException& e) {
            bool shortage = netcore::TcpListener::isResourceShortage(e.osError());
            // One report per run of shortages; the pending accept that shutdown ends is
            // reported once, after which the loop ends.
            if (!shortage || !shortageReported)
                qorvelComn::ierr(e);
            shortageReported = shortage;
            if (gShutdown.load() || gListeningSocket->isClosed())
                break;
            qvUniqueLock lk(gLock);
            gClock->waitFor(gChanged, lk.native(), ACCEPT_BACKOFF_MS,
                            [&] { return gShutdown.load(); });
            continue;
        }
        shortageReported = false;
        auto instance =
            std::make_shared<AsyncServerSockInstance>(shared_from_this(), accepted, gSockID);
        std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver;
        {
            qvLockGuard g(gLock);
            gInstancesOL.push_back(instance);
            receiver = gGlobalReceiver;
        }
        if (gShutdown.load())
            instance->closeUnstarted();
        try {
            if (receiver)
                receiver->onAsyncServerSockAccept(instance, gSockID);
        } catch (...) {
            qorvelComn::ierr("Error in onAsyncServerSockAccept; the accept thread ends",
                             std::current_exception());
            return;
        }
    }
}

void AsyncServerSock::removeFromInstanceList(const AsyncServerSockInstance* instance) {
    qvLockGuard g(gLock);
    auto it = std::find_if(gInstancesOL.begin(), gInstancesOL.end(),
                           [&](const auto& p) { return p.get() == instance; });
    if (it != gInstancesOL.end())
        gInstancesOL.erase(it);
    qorvelComn::deb(std::to_string(gInstancesOL.size()) + " instances remaining");
}

void AsyncServerSock::shutdown() {
    {
        // Under the lock so that a backing-off accept loop sees the flag.
        qvLockGuard g(gLock);
        gShutdown.store(true);
    }
    gChanged.notify_all();
    gListeningSocket->closeAsync();
    std::vector<std::shared_ptr<AsyncServerSockInstance>> copy;
    {
        qvLockGuard g(gLock);
        copy = gInstancesOL;
    }
    for (auto& i : copy) {
        i->disconnect();
        i->closeUnstarted();
    }
}

}  // namespace qorvel::asyncserversock
