// Mutable out-parameter holder.
#pragma once

#include <cstdint>

namespace qorvel::commons {

class ByRefInt {
public:
    int32_t value = 0;
    ByRefInt() = default;
};

}  // namespace qorvel::commons
