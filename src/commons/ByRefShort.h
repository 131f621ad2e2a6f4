// Mutable out-parameter holder.
#pragma once

#include <cstdint>

namespace qorvel::commons {

class ByRefShort {
public:
    int16_t value = 0;
    ByRefShort() = default;
};

}  // namespace qorvel::commons
