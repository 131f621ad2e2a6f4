/*
 * Drives the delay timer through a scripted run with real sleeps and logs what fires. With the
 * default timings the first arming is cancelled at 7 s, the second is made at 8 s and fires at
 * about 18 s, and each firing re-arms for 20 s more, giving 38, 58 and 78 s before the run ends
 * near 98 s.
 */
#include "client/IncrementingDelayTimerTest.h"

#include <chrono>
#include <thread>

#include "commons/qvLifetime.h"
#include "log2/Log.h"

namespace norvane::client {

namespace {

const log2::LogBind& testLog() {
    return log2::boundLog<"Test">();
}

void pause(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int IncrementingDelayTimerTest::main(int argc, char** argv) {
    static const qorvel::commons::qvProcessLifetime<std::shared_ptr<IncrementingDelayTimerTest>>
        gApp(std::make_shared<IncrementingDelayTimerTest>());
    (*gApp)->doRun(argc, argv);
    return 0;
}

void IncrementingDelayTimerTest::doRun(int, char**) {
    try {
        testLog().i("Test started");
        // The object must be owned by a shared_ptr, as main arranges; otherwise the weak pointer
        // is empty and firings reach nobody.
        gTimer = IncrementingDelayTimer::create(0, weak_from_this());
        gTimer->fireAfterMS(timings.firstArmMS);
        pause(timings.beforeDisableMS);
        gTimer->disable();
        pause(timings.afterDisableMS);
        gTimer->fireAfterMS(timings.secondArmMS);
        pause(timings.runOutMS);
        testLog().i("Test complete");
    } catch (const std::exception& e) {
        testLog().e("", e);
    }
}

void IncrementingDelayTimerTest::onDelayTimer(int32_t) {
    testLog().i("Timer fired");
    gTimer->fireAfterMS(timings.rearmMS);
}

}  // namespace norvane::client
