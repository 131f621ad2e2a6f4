#pragma once

#include <cstdint>
#include <string>

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefLong {
public:
    int64_t value = 0;

    std::string toString() const { return std::to_string(value); }
};

}  // namespace norvane::utils
