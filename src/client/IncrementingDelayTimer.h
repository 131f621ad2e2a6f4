#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

namespace norvane::client {

class IncrementingDelayTimerCallback {
public:
    virtual ~IncrementingDelayTimerCallback() = default;
    virtual void onDelayTimer(int32_t timerId) = 0;
};

// A re-armable one-shot deadline timer on its own daemon thread ("IncrementingDelayTimer").
// It fires once per arming and is disarmed afterwards. The thread keeps the timer alive until
// shutdownAsync() ends it; the callback is held weakly. Deadlines and waits follow the clock.
class IncrementingDelayTimer : public std::enable_shared_from_this<IncrementingDelayTimer> {
public:
    // Disarmed; the thread starts at once.
    static std::shared_ptr<IncrementingDelayTimer> create(
        int32_t timerId, std::weak_ptr<IncrementingDelayTimerCallback> callback,
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());
    ~IncrementingDelayTimer();

    // std::invalid_argument "Delay cannot be negative." for a negative delay.
    void fireAfterMS(int64_t delayMs);
    // Disarms without waking the thread; a wait for the old deadline finds nothing to fire.
    void disable();
    void shutdownAsync();
    // Adds "IncrementingDelayTimer has not shutdown" while the thread runs.
    void hasShutdown(const std::function<void(std::string_view)>& addNotShutdown) const;
    bool isDown() const { return gIsDown.load(); }

    const int32_t gTimerID;

private:
    IncrementingDelayTimer(int32_t timerId, std::weak_ptr<IncrementingDelayTimerCallback> cb,
                           std::shared_ptr<qorvel::commons::qvClock> clock);
    void run();

    const std::shared_ptr<qorvel::commons::qvClock> gClock;
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};
    qorvel::commons::qvMutex lock;
    std::condition_variable wake;
    // The clock's steady milliseconds; none = disarmed (a replaced clock may well stand at 0).
    std::optional<int64_t> gHaveToWakeAtMS QV_GUARDED_BY(lock);
    const std::weak_ptr<IncrementingDelayTimerCallback> gCallback;
    std::thread thread;
};

}  // namespace norvane::client
