#include <cstdio>
#include <cstdlib>

#include "client/SSLConnector.h"

int main(int argc, char** argv) {
    int status = norvane::client::SSLConnector::main(argc, argv);
    // The daemon threads end with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
