#pragma once

#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norvane::api::v1 {

class SendMsgAsyncThread;

// The background sends that have not finished, under the list's own lock.
class AsyncThreadsList {
public:
    virtual ~AsyncThreadsList() = default;

    virtual void deregister(const std::shared_ptr<SendMsgAsyncThread>& thread);
    virtual int getNoOfThreads();
    // "register" is a reserved word here.
    virtual void registerThread(const std::shared_ptr<SendMsgAsyncThread>& thread);

    // Waits until the list is empty or ms have passed (ms < 0: no limit); true when empty.
    bool waitUntilEmpty(int64_t ms);

private:
    qorvel::commons::qvMutex gLock;
    std::condition_variable gEmptied;
    std::vector<std::shared_ptr<SendMsgAsyncThread>> gList QV_GUARDED_BY(gLock);
};

}  // namespace norvane::api::v1
