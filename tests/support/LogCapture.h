#pragma once

// Collects the log's lines while alive (header only: its users link nv_codec).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commons/qvClock.h"
#include "log2/Log.h"

namespace norvane::testsupport {

// Shows the lines at `threshold` and above; restores the output and the threshold afterwards.
class LogCapture {
public:
    explicit LogCapture(int32_t threshold = log2::Log::DEBUG)
        : oldThreshold_(log2::Log::gCurrDisplayPriority.load()) {
        log2::Log::setDisplayPriority(threshold);
        log2::Log::setOutput([this](std::string_view line) {
            std::lock_guard lk(lock_);
            lines_.emplace_back(line);
            changed_.notify_all();
        });
    }
    ~LogCapture() {
        log2::Log::setOutput({});
        log2::Log::setDisplayPriority(oldThreshold_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lk(lock_);
        return lines_;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines())
            s += l;
        return s;
    }
    int count(std::string_view part) const {
        std::lock_guard lk(lock_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }
    bool contains(std::string_view part) const { return count(part) > 0; }
    bool waitFor(std::string_view part, int timeoutMs) {
        std::unique_lock lk(lock_);
        return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& l : lines_)
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard lk(lock_);
        lines_.clear();
    }

private:
    int32_t oldThreshold_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Collects the lines stamped by a fixed wall clock in UTC, keeping the current threshold; restores
// the clock afterwards (the time zone stays UTC).
class FixedTimeLogCapture : public LogCapture {
public:
    explicit FixedTimeLogCapture(
        int64_t nowMillis = 1425719103042 /* 2015-03-07 09:05:03.042 UTC */)
        : LogCapture(log2::Log::gCurrDisplayPriority.load()),
          clock_(std::make_shared<CountingClock>(nowMillis)) {
        setenv("TZ", "UTC", 1);
        tzset();
        log2::Log::setClock(clock_);
    }
    ~FixedTimeLogCapture() { log2::Log::setClock(nullptr); }

    int clockCalls() const { return clock_->calls.load(); }

private:
    // A fixed wall clock that counts its reads.
    struct CountingClock : qorvel::commons::qvManualClock {
        explicit CountingClock(int64_t now) : qvManualClock(now) {}
        int64_t currentTimeMillis() const override {
            ++calls;
            return qvManualClock::currentTimeMillis();
        }
        mutable std::atomic<int> calls{0};
    };
    std::shared_ptr<CountingClock> clock_;
};

}  // namespace norvane::testsupport
