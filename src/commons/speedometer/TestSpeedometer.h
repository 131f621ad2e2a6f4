// Demonstration: a speedometer driven through a throttler at 10 passes per second, 3,000
// passes, printing the speed every 100 passes (about 300 s on the system clock).
#pragma once

#include "commons/qvClock.h"

#include <memory>

namespace qorvel::speedometer {

class TestSpeedometer {
public:
    static int main(const std::shared_ptr<commons::qvClock>& clock);
};

}  // namespace qorvel::speedometer
