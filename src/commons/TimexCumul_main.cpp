/*
 * Runs the timer demonstration on the system clock and returns its status.
 */
#include "commons/TimexCumul.h"

int main() {
    return qorvel::commons::TimexCumul::main(qorvel::commons::qvClock::system());
}
