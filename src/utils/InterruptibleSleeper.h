#pragma once

#include "commons/qvThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>

#include "commons/qvClock.h"

namespace norvane::utils {

// The sleeping thread itself was asked to stop (its stop_token) during a sleep.
class InterruptedException : public std::exception {
public:
    const char* what() const noexcept override { return "sleep interrupted"; }
};

// A timed sleep on the given clock's steady time that another thread can end early with
// interrupt(). An interrupt sent while nobody sleeps is not remembered.
class InterruptibleSleeper {
public:
    static constexpr int32_t WAKE = 1;
    static constexpr int32_t SLEEPING = 2;
    static constexpr int32_t INTERRUPT = 3;

    explicit InterruptibleSleeper(
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());
    virtual ~InterruptibleSleeper() = default;
    InterruptibleSleeper(const InterruptibleSleeper&) = delete;
    InterruptibleSleeper& operator=(const InterruptibleSleeper&) = delete;

    // Length of sleep() without argument; subclasses override it.
    virtual int64_t getWaitTime() { return 1; }
    virtual void interrupt();
    void sleep() { sleep(getWaitTime()); }
    // Throws std::logic_error "Trying to sleep while not awake" when another thread sleeps on
    // it, and InterruptedException when `stop` is requested during the sleep.
    virtual void sleep(int64_t millis, std::stop_token stop = {});

    int32_t getState() const;

private:
    const std::shared_ptr<qorvel::commons::qvClock> gClock;
    int32_t state QV_GUARDED_BY(lock) = WAKE;
    mutable qorvel::commons::qvMutex lock;
    std::condition_variable_any wakeUp;
};

}  // namespace norvane::utils
