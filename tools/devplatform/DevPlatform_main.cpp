// norvane-devplatform --dir DIR [--port 4433]: the loopback platform as a program. Prints
// "listening on PORT" when ready and stops cleanly on SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "DevPlatform.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: norvane-devplatform --dir DIR [--port PORT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int port = 4433;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dir" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--dir") {
                dir = value;
                continue;
            }
            char* end = nullptr;
            const long p = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || p < 0 || p > 65535)
                return usage();
            port = static_cast<int>(p);
        } else {
            return usage();
        }
    }
    if (dir.empty())
        return usage();

    // The stop signals are taken by sigwait below; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        norvane::devplatform::DevPlatform platform;
        const int bound = platform.start(dir, port);
        std::printf("listening on %d\n", bound);
        std::fflush(stdout);
        int sig = 0;
        while (sigwait(&stopSignals, &sig) != 0) {
        }
        platform.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norvane-devplatform: %s\n", e.what());
        std::fflush(stderr);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
