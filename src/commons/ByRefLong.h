// Mutable out-parameter holder.
#pragma once

#include <cstdint>
#include <string>

namespace qorvel::commons {

// Holds a signed 64-bit number, zero until set, and prints it in decimal.
class ByRefLong {
public:
    int64_t value = 0;
    ByRefLong() = default;
    std::string toString() const { return std::to_string(value); }
};

}  // namespace qorvel::commons
