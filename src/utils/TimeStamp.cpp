#include "utils/TimeStamp.h"

#include <chrono>

namespace norvane::utils {

int64_t TimeStamp::systemMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace norvane::utils
