#pragma once

#include <cstdint>
#include <memory>

#include "client/IncrementingDelayTimer.h"

namespace norvane::client {

// Console exerciser of the idle timer: arms, disarms and re-arms it and logs each firing under
// the tag "Test".
class IncrementingDelayTimerTest : public IncrementingDelayTimerCallback,
                                   public std::enable_shared_from_this<IncrementingDelayTimerTest> {
public:
    struct Timings {
        int64_t firstArmMS = 10000;
        int64_t beforeDisableMS = 7000;
        int64_t afterDisableMS = 1000;
        int64_t secondArmMS = 10000;
        int64_t runOutMS = 90000;
        int64_t rearmMS = 20000;
    };

    IncrementingDelayTimerTest() : timings(Timings()) {}
    explicit IncrementingDelayTimerTest(Timings timings) : timings(timings) {}

    static int main(int argc, char** argv);

    void doRun(int argc, char** argv);
    void onDelayTimer(int32_t timerId) override;

    std::shared_ptr<IncrementingDelayTimer> gTimer;

private:
    const Timings timings;
};

}  // namespace norvane::client
