#include <cstdio>
#include <cstdlib>

#include "client/IncrementingDelayTimerTest.h"

int main(int argc, char** argv) {
    int status = norvane::client::IncrementingDelayTimerTest::main(argc, argv);
    // The daemon threads end with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
