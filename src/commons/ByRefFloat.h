// Mutable out-parameter holder.
#pragma once

#include "commons/ByRefDouble.h"

namespace qorvel::commons {

// Formats at float precision, so 0.1f prints as "0.1" without widened double digits.
class ByRefFloat {
public:
    float value = 0;
    ByRefFloat() = default;
    std::string toString() const { return javaFloatText(value); }
};

}  // namespace qorvel::commons
