/*
 * Running sends sit in one vector under gLock, and a caller can block until it drains. Registering
 * adds an entry; deregistering removes it and wakes the waiters once nothing is left.
 */
#include "api/v1/AsyncThreadsList.h"

#include <algorithm>
#include <chrono>

namespace norvane::api::v1 {

void AsyncThreadsList::deregister(const std::shared_ptr<SendMsgAsyncThread>& thread) {
    bool empty = false;
    {
        qorvel::commons::qvLockGuard lk(gLock);
        const auto it = std::find(gList.begin(), gList.end(), thread);
        // A thread that is not in the list is ignored.
        if (it != gList.end())
            gList.erase(it);
        empty = gList.empty();
    }
    if (empty)
        gEmptied.notify_all();
}

int AsyncThreadsList::getNoOfThreads() {
    qorvel::commons::qvLockGuard lk(gLock);
    return static_cast<int>(gList.size());
}

void AsyncThreadsList::registerThread(const std::shared_ptr<SendMsgAsyncThread>& thread) {
    qorvel::commons::qvLockGuard lk(gLock);
    gList.push_back(thread);
}

bool AsyncThreadsList::waitUntilEmpty(int64_t ms) {
    qorvel::commons::qvUniqueLock lk(gLock);
    // Runs inside the waits, with gLock held.
    const auto empty = [&]() QV_REQUIRES(gLock) { return gList.empty(); };
    if (ms < 0) {
        gEmptied.wait(lk.native(), empty);
        return true;
    }
    // Gives the predicate's value when the wait ends, so ms 0 is a plain check of the list.
    return gEmptied.wait_for(lk.native(), std::chrono::milliseconds(ms), empty);
}

}  // namespace norvane::api::v1
