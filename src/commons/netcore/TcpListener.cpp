/*
 * Opens listening sockets and runs the loop that accepts from them. runAcceptLoop asks the pacer
 * for each connection, the pacer calls accept(), and a failure there turns into a report, a pause
 * and a null result, after which the loop decides whether to go on. Closing the listener wakes a
 * waiting accept(), while AcceptPacer::stop() ends only the pause, so a prompt shutdown in the
 * middle of a pause needs both.
 */
#include "commons/netcore/TcpListener.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qorvel::netcore {

using commons::qvLockGuard;
using commons::qvUniqueLock;

namespace {

[[noreturn]] void throwErrno(const std::string& what, int err) {
    throw IOException(what + ": " + WakeableDescriptor::errnoText(err), err);
}

}  // namespace

bool TcpListener::isResourceShortage(int osError) {
    return osError == EMFILE || osError == ENFILE || osError == ENOBUFS || osError == ENOMEM;
}

std::shared_ptr<TcpListener> TcpListener::listen(const SocketAddress& local, int32_t backlog) {
    int fd = ::socket(local.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("socket", errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local.addr), local.len) != 0) {
        // Saved before close(), which may overwrite errno.
        int err = errno;
        ::close(fd);
        throwErrno("Bind failed for " + local.toString(), err);
    }
    if (::listen(fd, backlog < 1 ? 50 : backlog) != 0) {
        int err = errno;
        ::close(fd);
        throwErrno("listen", err);
    }
    auto l = std::shared_ptr<TcpListener>(new TcpListener(fd));
    // Asks the system for the bound address, because a request for port 0 gets its real port only
    // at bind. If that fails, the requested address stands in.
    l->gLocal.len = sizeof l->gLocal.addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&l->gLocal.addr), &l->gLocal.len) != 0)
        l->gLocal = local;
    return l;
}

std::shared_ptr<TcpListener> TcpListener::listenOn(int32_t port,
                                                   const std::optional<SocketAddress>& bindAddr,
                                                   int32_t backlog) {
    if (port < 0 || port > 65535)
        throw std::invalid_argument("Port value out of range: " + std::to_string(port));
    return listen(bindAddr ? bindAddr->withPort(port) : SocketAddress::anyIPv4(port), backlog);
}

std::shared_ptr<TcpSocket> TcpListener::accept() {
    WakeableDescriptor::InUse use(gDesc);
    for (;;) {
        int fd = ::accept4(gDesc.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return TcpSocket::adopt(fd);
        int err = errno;
        // Checked before the error code, so that a failure caused by closing is reported as the
        // close and not as an accept error.
        if (gDesc.isClosed())
            WakeableDescriptor::throwClosed();
        // ECONNABORTED means that a waiting connection went away before it was accepted; the
        // listener itself still works.
        if (err == EINTR || err == ECONNABORTED)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            throwErrno("accept", err);
        // The queue is empty. Deadline 0 sets no limit, so a new connection or a close ends the
        // wait.
        gDesc.waitFor(POLLIN, 0);
    }
}

std::shared_ptr<TcpSocket> AcceptPacer::next(
    TcpListener& listener, const std::function<void(const IOException&)>& report) {
    try {
        auto accepted = listener.accept();
        gShortageReported = false;
        return accepted;
    } catch (const IOException& e) {
        bool shortage = TcpListener::isResourceShortage(e.osError());
        // In a run of EMFILE failures only the first is reported. Another kind of error, or a
        // successful accept, clears the flag, so the next shortage is reported again.
        if (!shortage || !gShortageReported)
            report(e);
        gShortageReported = shortage;
        if (listener.isClosed())
            return nullptr;
        // The predicate looks at gStopped alone: closing the listener during the pause is noticed
        // only when the pause ends.
        qvUniqueLock lk(gLock);
        gClock->waitFor(gWake, lk.native(), BACKOFF_MS,
                        [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gStopped; });
        return nullptr;
    }
}

void runAcceptLoop(TcpListener& listener, AcceptPacer& pacer, const AcceptLoopHooks& hooks) {
    try {
        while (!hooks.stopping()) {
            auto socket = pacer.next(listener, hooks.report);
            if (!socket) {
                if (listener.isClosed())
                    break;
                // Null with an open listener is a failure already reported and paced, so the loop
                // checks stopping() and tries again.
                continue;
            }
            try {
                hooks.accepted(std::move(socket));
            } catch (...) {
                commons::qorvelComn::ierr(
                    "Error in " + hooks.callbackName + "; the accept thread ends",
                    std::current_exception());
                break;
            }
        }
    } catch (...) {
        commons::qorvelComn::ierr("Accept thread ended by a failure", std::current_exception());
    }
    // Reached on every way out, including exceptions. The accept() call has returned by now, so
    // close() does not wait for this thread's own use of the descriptor.
    listener.close();
}

void AcceptPacer::stop() {
    {
        qvLockGuard g(gLock);
        gStopped = true;
    }
    gWake.notify_all();
}

}  // namespace qorvel::netcore
