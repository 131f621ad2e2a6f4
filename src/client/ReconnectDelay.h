#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "utils/InterruptibleSleeper.h"

namespace norvane::client {

// The socket thread's wait between failed connection attempts: starts at 500 ms; after each
// failed attempt it moves by a random amount of less than a quarter of itself either way and is
// then doubled while below the cap, or set to the cap once it has reached it.
class ReconnectDelay : public utils::InterruptibleSleeper {
public:
    static constexpr int64_t kDefaultStartMS = 500;
    static constexpr int64_t kDefaultMaxMS = 300000;

    // One signed 64-bit pseudo-random value per call.
    using RandomSource = std::function<int64_t()>;

    // Seeded with the current time in milliseconds.
    ReconnectDelay();
    // The sleeps run on `clock`'s time.
    ReconnectDelay(
        uint64_t seed, int64_t startMS, int64_t maxMS,
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());
    ReconnectDelay(
        RandomSource rnd, int64_t startMS, int64_t maxMS,
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());

    int64_t getWaitTime() override;
    void increment();
    void reset();

private:
    RandomSource rnd;
    const int64_t start;
    const int64_t max;
    qorvel::commons::qvMutex tLock;
    int64_t t QV_GUARDED_BY(tLock);
};

}  // namespace norvane::client
