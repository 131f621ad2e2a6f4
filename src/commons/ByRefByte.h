// Mutable out-parameter holder.
#pragma once

#include <cstdint>
#include <string>

namespace qorvel::commons {

// Holds a signed byte and prints it as a number: 65 gives "65", not "A".
class ByRefByte {
public:
    int8_t value = 0;
    ByRefByte() = default;
    std::string toString() const { return std::to_string(static_cast<int>(value)); }
};

}  // namespace qorvel::commons
