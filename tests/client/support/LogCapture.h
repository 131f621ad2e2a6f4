/*
 * Routes the log's output into a list that a test can search or wait on. The constructor sets the
 * threshold and installs a callback that holds this object; the callback appends under lock_ and
 * signals changed_, which wakes waitFor. The destructor detaches the callback before it restores
 * the threshold.
 */
#pragma once

// Test support: collects the client log's lines while alive.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log2/Log.h"

namespace norvane::testsupport {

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
        // The callback uses lock_ and lines_, so it must be gone before these members are
        // destroyed.
        log2::Log::setOutput({});
        log2::Log::setDisplayPriority(oldThreshold_);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lk(lock_);
        return lines_;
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
        // Lines captured earlier are checked before the first sleep, so a line logged before the
        // call counts too. On time-out the result is false.
        std::unique_lock lk(lock_);
        return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& l : lines_)
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    int32_t oldThreshold_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace norvane::testsupport
