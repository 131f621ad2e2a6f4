/*
 * Puts a fixed, counting clock and a collecting output into Log for as long as the object lives,
 * so that tests can compare whole lines and see whether the clock was read at all.
 */
#pragma once

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commons/qvClock.h"
#include "log2/Log.h"

namespace norvane::log2::testing {

// Captures every log line, fixes the clock and the time zone (UTC), restores all afterwards.
class LogCapture {
public:
    explicit LogCapture(int64_t nowMillis = 1425719103042 /* 2015-03-07 09:05:03.042 UTC */)
        : savedPriority_(Log::gCurrDisplayPriority.load()) {
        setenv("TZ", "UTC", 1);
        tzset();
        clock_ = std::make_shared<CountingClock>(nowMillis);
        Log::setClock(clock_);
        // The callback holds this, so the object must stay at its address and the destructor must
        // detach the output. That is why copying is deleted.
        Log::setOutput([this](std::string_view text) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.emplace_back(text);
        });
    }
    ~LogCapture() {
        Log::setClock(nullptr);
        Log::setOutput(nullptr);
        Log::gCurrDisplayPriority.store(savedPriority_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so callers can walk it while other threads log.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines())
            s += l;
        return s;
    }
    int clockCalls() const { return clock_->calls.load(); }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    // A fixed wall clock that counts its reads.
    struct CountingClock : qorvel::commons::qvManualClock {
        explicit CountingClock(int64_t now) : qvManualClock(now) {}
        int64_t currentTimeMillis() const override {
            ++calls;
            return qvManualClock::currentTimeMillis();
        }
        // Mutable because the clock is read through a const method, atomic because several threads
        // may log at once.
        mutable std::atomic<int> calls{0};
    };
    std::shared_ptr<CountingClock> clock_;
    int32_t savedPriority_;
};

}  // namespace norvane::log2::testing
