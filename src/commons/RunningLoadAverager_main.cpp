/*
 * Runs the load meter's demonstration on the system clock.
 */
#include "commons/RunningLoadAverager.h"

int main() {
    return qorvel::commons::RunningLoadAverager::main(qorvel::commons::qvClock::system());
}
