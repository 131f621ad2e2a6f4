// A descriptor with an eventfd beside it, so that a blocking wait on it can be ended from any
// thread, and the bookkeeping that lets only the last user release it.
//
// Threads: any thread may wait (waitFor, inside an InUse) and call closeAsync, which marks it
// closed, shuts the socket down (a listener stops taking connections at once) and wakes every
// wait. close() releases both
// descriptors once every call in flight has left, so a descriptor number is never reused
// while another thread still uses it. Owned by the socket or listener that holds it.
#pragma once

#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

namespace qorvel::netcore {

class WakeableDescriptor {
public:
    // Takes ownership of fd; opens the wake-up eventfd (IOException on failure, fd closed).
    explicit WakeableDescriptor(int fd);
    ~WakeableDescriptor();
    WakeableDescriptor(const WakeableDescriptor&) = delete;
    WakeableDescriptor& operator=(const WakeableDescriptor&) = delete;

    // Marks one call that uses the descriptor; IOException("Socket closed") once closed.
    class InUse {
    public:
        explicit InUse(WakeableDescriptor& d) : gDesc(d) { gDesc.enter(); }
        ~InUse() { gDesc.leave(); }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        WakeableDescriptor& gDesc;
    };

    [[nodiscard]] int fd() const { return gFd; }
    // Waits for the events or the wake-up; false on time-out (deadline 0: no limit), and
    // IOException("Socket closed") once closed.
    bool waitFor(short events, int64_t deadlineMs);
    void closeAsync() noexcept;
    // closeAsync, wait for the calls in flight, run beforeRelease once, release.
    void close(const std::function<void()>& beforeRelease = {}) noexcept;
    [[nodiscard]] bool isClosed() const;
    [[noreturn]] static void throwClosed();
    // errno as text.
    [[nodiscard]] static std::string errnoText(int err);
    static int64_t steadyMs();

private:
    void enter();
    void leave() noexcept;

    const int gFd;
    int gWakeFd = -1;
    mutable commons::qvMutex gStateLock;
    std::condition_variable gIdle;
    int gActive QV_GUARDED_BY(gStateLock) = 0;
    bool gClosed QV_GUARDED_BY(gStateLock) = false;
    bool gReleased QV_GUARDED_BY(gStateLock) = false;
};

}  // namespace qorvel::netcore
