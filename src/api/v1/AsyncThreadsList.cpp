#include "api/v1/AsyncThreadsList.h"

#include <algorithm>
#include <chrono>

namespace norvane::api::v1 {

void AsyncThreadsList::deregister(const std::shared_ptr<SendMsgAsyncThread>& thread) {
    bool empty = false;
    {
        std::lock_guard lk(gLock);
        const auto it = std::find(gList.begin(), gList.end(), thread);
        if (it != gList.end())
            gList.erase(it);
        empty = gList.empty();
    }
    if (empty)
        gEmptied.notify_all();
}

int AsyncThreadsList::getNoOfThreads() {
    std::lock_guard lk(gLock);
    return static_cast<int>(gList.size());
}

void AsyncThreadsList::registerThread(const std::shared_ptr<SendMsgAsyncThread>& thread) {
    std::lock_guard lk(gLock);
    gList.push_back(thread);
}

bool AsyncThreadsList::waitUntilEmpty(int64_t ms) {
    std::unique_lock lk(gLock);
    const auto empty = [&] { return gList.empty(); };
    if (ms < 0) {
        gEmptied.wait(lk, empty);
        return true;
    }
    return gEmptied.wait_for(lk, std::chrono::milliseconds(ms), empty);
}

}  // namespace norvane::api::v1
