#include "commons/qvClock.h"

#include "commons/qvLifetime.h"

#include <chrono>

namespace qorvel::commons {

namespace {

class SystemClock final : public qvClock {
public:
    int64_t currentTimeMillis() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    int64_t steadyMillis() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t steadyDeadline, const std::function<bool()>& done) override {
        const auto deadline =
            std::chrono::steady_clock::time_point(std::chrono::milliseconds(steadyDeadline));
        return cv.wait_until(lock, deadline, done);
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& done) override {
        cv.wait(lock, done);
    }
};

// A manual clock moves without notifying anyone: its waits look again every millisecond.
constexpr auto kSlice = std::chrono::milliseconds(1);

}  // namespace

const std::shared_ptr<qvClock>& qvClock::system() {
    static const qvProcessLifetime<std::shared_ptr<qvClock>> clock(std::make_shared<SystemClock>());
    return *clock;
}

bool qvManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              int64_t deadline, const std::function<bool()>& done) {
    gTimedWaits.fetch_add(1);
    while (!done()) {
        if (gSteady.load() >= deadline)
            return false;
        cv.wait_for(lock, kSlice);
    }
    return true;
}

void qvManualClock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         const std::function<bool()>& done) {
    gUntimedWaits.fetch_add(1);
    cv.wait(lock, done);
}

}  // namespace qorvel::commons
