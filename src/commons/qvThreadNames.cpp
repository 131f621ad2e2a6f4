#include "commons/qvThreadNames.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace qorvel::commons {

namespace {
std::atomic<int64_t> gThreadCounter{0};
}

std::string nextDefaultThreadName() {
    return "Thread-" + std::to_string(gThreadCounter.fetch_add(1));
}

void setCurrentThreadName(const std::string& fullName) {
    // Linux refuses names longer than 15 bytes (plus the terminating zero).
    std::string shortName = fullName.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace qorvel::commons
