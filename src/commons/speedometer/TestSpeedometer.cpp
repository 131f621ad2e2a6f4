/*
 * Paces a loop through a throttler and feeds each pass to a speedometer on the same clock, so the
 * printed speed can be compared with the rate that was set.
 */
#include "commons/speedometer/TestSpeedometer.h"

#include "commons/ByRefDouble.h"
#include "commons/MonitoringSupport.h"
#include "commons/speedometer/Speedometer2.h"
#include "commons/speedometer/ThroughputThrottler.h"

namespace qorvel::speedometer {

int TestSpeedometer::main(const std::shared_ptr<commons::qvClock>& clock) {
    commons::printLineOut("starting...");
    ThroughputThrottler throttler(10, clock);
    // 120000 ms in slots of 1000 ms make a window of 120 slots.
    Speedometer2 meter(1000, 120000, clock);
    for (int i = 0; i < 3000; ++i) {
        throttler.doThrottling();
        meter.callEvent();
        if (i % 100 == 0)
            commons::printLineOut("Speed is " + commons::javaFloatText(meter.getSpeed()));
    }
    commons::printLineOut("Speed is " + commons::javaFloatText(meter.getSpeed()));
    commons::printLineOut("done");
    return 0;
}

}  // namespace qorvel::speedometer
