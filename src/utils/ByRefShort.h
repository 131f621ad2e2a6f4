#pragma once

#include <cstdint>

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefShort {
public:
    int16_t value = 0;
};

}  // namespace norvane::utils
