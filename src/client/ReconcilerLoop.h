#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "log2/Log.h"

namespace norvane::client {

// How a reconciler's background thread rests between passes: on wake (with lock) for waitMs of
// clock's time, or until woken (called with lock held; empty: never) holds. afterWait, when set,
// runs with lock still held as each rest ends.
struct ReconcilerRest {
    qorvel::commons::qvClock& clock;
    qorvel::commons::qvMutex& lock;
    std::condition_variable& wake;
    const std::atomic<int64_t>& waitMs;
    std::function<bool()> woken;
    std::function<void()> afterWait;
};

// The loop of a reconciler's background thread: a pass, then a rest, until stop is set; a rest
// also ends when stop is set and wake notified. What a pass or a rest throws is logged to log
// and the loop goes on.
void runReconcilerLoop(const log2::LogBind& log, const std::atomic<bool>& stop,
                       const std::function<void()>& pass, const ReconcilerRest& rest);

}  // namespace norvane::client
