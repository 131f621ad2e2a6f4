#include "commons/monitorablethread/TestMonitorableThread.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using qorvel::commons::qvClock;

// The system clock run `speed` times faster: with NV_DEMO_CLOCK_SPEED=N the demonstration's
// two minutes pass in 1/N of the time (its test runs it so). Waits end on the system clock at
// the real instant that matches their deadline.
class FasterClock : public qvClock {
public:
    explicit FasterClock(int64_t speed)
        : gSpeed(speed),
          gSteadyOrigin(system()->steadyMillis()),
          gWallOrigin(system()->currentTimeMillis()) {}

    int64_t currentTimeMillis() const override {
        return gWallOrigin + (system()->currentTimeMillis() - gWallOrigin) * gSpeed;
    }
    int64_t steadyMillis() const override {
        return gSteadyOrigin + (system()->steadyMillis() - gSteadyOrigin) * gSpeed;
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t deadline, const std::function<bool()>& done) override {
        return system()->waitUntil(cv, lock, real(deadline), done);
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& done) override {
        system()->wait(cv, lock, done);
    }
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                   int64_t deadline, const std::function<bool()>& done) override {
        return system()->waitUntil(cv, lock, real(deadline), done);
    }
    void wait(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
              const std::function<bool()>& done) override {
        system()->wait(cv, lock, done);
    }
    bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                   std::stop_token stop, int64_t deadline,
                   const std::function<bool()>& done) override {
        return system()->waitUntil(cv, lock, std::move(stop), real(deadline), done);
    }

private:
    // Dividing never overflows, whatever the deadline.
    int64_t real(int64_t deadline) const {
        return gSteadyOrigin + (deadline - gSteadyOrigin) / gSpeed;
    }

    const int64_t gSpeed;
    const int64_t gSteadyOrigin;
    const int64_t gWallOrigin;
};

std::shared_ptr<qvClock> demoClock() {
    const char* text = std::getenv("NV_DEMO_CLOCK_SPEED");
    int64_t speed = 1;
    if (text != nullptr) {
        const char* end = text + std::strlen(text);
        const auto [p, ec] = std::from_chars(text, end, speed);
        // Up to 1000 times: a faster clock would make the one-second beats shorter than a
        // millisecond.
        if (ec != std::errc() || p != end || speed < 1 || speed > 1000) {
            std::fprintf(stderr, "NV_DEMO_CLOCK_SPEED must be a whole number from 1 to 1000\n");
            std::exit(2);
        }
    }
    if (speed == 1)
        return qvClock::system();
    return std::make_shared<FasterClock>(speed);
}

}  // namespace

int main() {
    const int status = qorvel::monitorablethread::TestMonitorableThreads::main(demoClock());
    // The monitorable threads are daemons: they end with the process.
    std::fflush(stdout);
    std::_Exit(status);
}
