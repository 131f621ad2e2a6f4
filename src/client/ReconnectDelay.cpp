/*
 * Keeps a wait time that grows at random between its start value and a cap. The inherited sleeper
 * can ask for it through getWaitTime while other threads call increment or reset, so each takes
 * tLock.
 */
#include "client/ReconnectDelay.h"
#include "commons/qvClock.h"

#include <chrono>
#include <memory>
#include <random>

namespace norvane::client {

namespace {

ReconnectDelay::RandomSource seeded(uint64_t seed) {
    // Held by shared_ptr so that copies of the returned function advance one generator.
    auto gen = std::make_shared<std::mt19937_64>(seed);
    return [gen] { return static_cast<int64_t>((*gen)()); };
}

}  // namespace

ReconnectDelay::ReconnectDelay()
    : ReconnectDelay(static_cast<uint64_t>(qorvel::commons::qvClock::system()->currentTimeMillis()),
                     kDefaultStartMS, kDefaultMaxMS) {}

ReconnectDelay::ReconnectDelay(uint64_t seed, int64_t startMS, int64_t maxMS,
                               std::shared_ptr<qorvel::commons::qvClock> clock)
    : ReconnectDelay(seeded(seed), startMS, maxMS, std::move(clock)) {}

ReconnectDelay::ReconnectDelay(RandomSource r, int64_t startMS, int64_t maxMS,
                               std::shared_ptr<qorvel::commons::qvClock> clock)
    : InterruptibleSleeper(std::move(clock)),
      rnd(std::move(r)),
      start(startMS),
      max(maxMS),
      t(startMS) {}

int64_t ReconnectDelay::getWaitTime() {
    qorvel::commons::qvLockGuard lk(tLock);
    return t;
}

void ReconnectDelay::reset() {
    qorvel::commons::qvLockGuard lk(tLock);
    t = start;
}

void ReconnectDelay::increment() {
    qorvel::commons::qvLockGuard lk(tLock);
    int64_t q = t / 4;
    // For t below 4 the quarter is 0, and a remainder by 0 is undefined.
    if (q < 1)
        q = 1;
    // The remainder takes the sign of r, so the move lies strictly between -q and +q.
    t += rnd() % q;
    // The cap is tested after the move and before doubling.
    if (t >= max) {
        t = max;
    } else {
        // From 500, q is 125, the move gives 376 to 624, and doubling gives 752 to 1248.
        t = 2 * t;
    }
}

}  // namespace norvane::client
