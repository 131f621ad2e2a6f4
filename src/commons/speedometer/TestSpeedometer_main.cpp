/*
 * Runs the speedometer demonstration as a program on the system clock.
 */
#include "commons/speedometer/TestSpeedometer.h"

int main() {
    return qorvel::speedometer::TestSpeedometer::main(qorvel::commons::qvClock::system());
}
