#include "commons/netcore/TcpListener.h"

#include "commons/netcore/NetExceptions.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorvel::netcore {

using commons::qvLockGuard;
using commons::qvUniqueLock;

namespace {

std::string errnoText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf));
}

[[noreturn]] void throwErrno(const std::string& what, int err) {
    throw IOException(what + ": " + errnoText(err), err);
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
        int err = errno;
        ::close(fd);
        throwErrno("Bind failed for " + local.toString(), err);
    }
    if (::listen(fd, backlog < 1 ? 50 : backlog) != 0) {
        int err = errno;
        ::close(fd);
        throwErrno("listen", err);
    }
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int err = errno;
        ::close(fd);
        throwErrno("eventfd", err);
    }
    auto l = std::shared_ptr<TcpListener>(new TcpListener(fd, wake));
    l->gLocal.len = sizeof l->gLocal.addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&l->gLocal.addr), &l->gLocal.len) != 0)
        l->gLocal = local;
    return l;
}

TcpListener::~TcpListener() {
    close();
}

std::shared_ptr<TcpSocket> TcpListener::accept() {
    {
        qvLockGuard lk(gStateLock);
        if (gClosed)
            throw IOException("Socket closed");
        ++gActive;
    }
    struct Leave {
        TcpListener& l;
        ~Leave() {
            qvLockGuard lk(l.gStateLock);
            if (--l.gActive == 0)
                l.gIdle.notify_all();
        }
    } leave{*this};
    for (;;) {
        int fd = ::accept4(gFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return TcpSocket::adopt(fd);
        int err = errno;
        if (isClosed())
            throw IOException("Socket closed");
        if (err == EINTR || err == ECONNABORTED)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            throwErrno("accept", err);
        pollfd fds[2] = {{gFd, POLLIN, 0}, {gWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            throwErrno("poll", errno);
        if (isClosed())
            throw IOException("Socket closed");
    }
}

bool TcpListener::isClosed() const {
    qvLockGuard lk(gStateLock);
    return gClosed;
}

void TcpListener::closeAsync() noexcept {
    qvLockGuard lk(gStateLock);
    if (gClosed || gReleased)
        return;
    gClosed = true;
    uint64_t one = 1;
    // See TcpSocket::closeAsync: one write to a fresh counter cannot fail in a way that matters.
    [[maybe_unused]] ssize_t n = ::write(gWakeFd, &one, sizeof one);
}

void TcpListener::close() noexcept {
    closeAsync();
    {
        qvUniqueLock lk(gStateLock);
        if (gReleased)
            return;
        gIdle.wait(lk.native(), [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gActive == 0; });
        gReleased = true;
    }
    ::close(gFd);
    ::close(gWakeFd);
}

}  // namespace qorvel::netcore
