/*
 * Runs a background thread's rounds of work and timed rest until stop is set. What either throws
 * is logged, skips the remainder of that round and leads straight to the next pass, without a rest
 * between.
 */
#include "client/ReconcilerLoop.h"

#include <exception>

namespace norvane::client {

void runReconcilerLoop(const log2::LogBind& log, const std::atomic<bool>& stop,
                       const std::function<void()>& pass, const ReconcilerRest& rest) {
    while (!stop) {
        try {
            pass();
            // Without this test a stop set during the pass would still run afterWait.
            if (stop)
                break;
            qorvel::commons::qvUniqueLock lk(rest.lock);
            (void)rest.clock.waitFor(rest.wake, lk.native(), rest.waitMs.load(),
                                     [&] { return stop.load() || (rest.woken && rest.woken()); });
            if (rest.afterWait)
                rest.afterWait();
        } catch (const std::exception& e) {
            log.e("Error in thread loop; restarting", e);
        } catch (...) {
            log.e("Error in thread loop; restarting");
        }
    }
}

}  // namespace norvane::client
