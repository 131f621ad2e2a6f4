/*
 * Lets threads block on a descriptor while another thread ends their waits. Users are counted in
 * gActive under gStateLock; closeAsync sets gClosed, shuts the descriptor down and writes to the
 * eventfd, and close then waits on gIdle until the count is 0 before it releases the numbers. The
 * eventfd is never read, so after one write it stays readable and ends later polls as well.
 */
#include "commons/netcore/WakeableDescriptor.h"

#include "commons/netcore/NetExceptions.h"
#include "commons/qvClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qorvel::netcore {

using commons::qvLockGuard;
using commons::qvUniqueLock;

std::string WakeableDescriptor::errnoText(int err) {
    char buf[256];
    // The GNU strerror_r returns a pointer that need not be buf, so the text is taken from the
    // return value.
    return std::string(strerror_r(err, buf, sizeof buf));
}

int64_t WakeableDescriptor::steadyMs() {
    return commons::qvClock::system()->steadyMillis();
}

WakeableDescriptor::WakeableDescriptor(int fd) : gFd(fd) {
    gWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (gWakeFd < 0) {
        // errno is saved before close can overwrite it; the destructor does not run after a
        // throwing constructor, so fd is closed here.
        int err = errno;
        ::close(fd);
        throw IOException("eventfd: " + errnoText(err), err);
    }
}

WakeableDescriptor::~WakeableDescriptor() {
    close();
}

void WakeableDescriptor::throwClosed() {
    throw IOException("Socket closed");
}

void WakeableDescriptor::enter() {
    qvLockGuard lk(gStateLock);
    if (gClosed)
        throwClosed();
    ++gActive;
}

void WakeableDescriptor::leave() noexcept {
    qvLockGuard lk(gStateLock);
    // Notifying under the lock keeps a closer from going on, and perhaps destroying gIdle, before
    // notify_all returns.
    if (--gActive == 0)
        gIdle.notify_all();
}

bool WakeableDescriptor::isClosed() const {
    qvLockGuard lk(gStateLock);
    return gClosed;
}

bool WakeableDescriptor::waitFor(short events, int64_t deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs > 0) {
            int64_t left = deadlineMs - steadyMs();
            if (left <= 0)
                return false;
            timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        pollfd fds[2] = {{gFd, events, 0}, {gWakeFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            throw IOException("poll: " + errnoText(err), err);
        }
        // Tested before revents, because the shutdown makes gFd look ready too.
        if (isClosed())
            throwClosed();
        if (rc > 0 && fds[0].revents != 0)
            return true;
    }
}

void WakeableDescriptor::closeAsync() noexcept {
    qvLockGuard lk(gStateLock);
    if (gClosed || gReleased)
        return;
    gClosed = true;
    ::shutdown(gFd, SHUT_RDWR);
    uint64_t one = 1;
    // One write to a fresh counter cannot overflow it; a failure would only leave a wait that
    // the shutdown above, or the next poll's closed test, ends.
    [[maybe_unused]] ssize_t n = ::write(gWakeFd, &one, sizeof one);
}

void WakeableDescriptor::close(const std::function<void()>& beforeRelease) noexcept {
    closeAsync();
    {
        qvUniqueLock lk(gStateLock);
        if (gReleased)
            return;
        // enter refuses new calls by now, so gActive only falls. A thread inside its own InUse
        // must not call this: it would wait for itself.
        gIdle.wait(lk.native(), [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gActive == 0; });
        gReleased = true;
    }
    if (beforeRelease)
        beforeRelease();
    ::close(gFd);
    ::close(gWakeFd);
}

}  // namespace qorvel::netcore
