/*
 * Runs the running mean's demonstration and returns its result as exit status.
 */
#include "commons/RunningAverager.h"

int main() {
    return qorvel::commons::RunningAverager::main();
}
