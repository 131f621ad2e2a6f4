// Mutable out-parameter holder.
#pragma once

#include "commons/Trilian.h"

#include <string>

namespace qorvel::commons {

class ByRefTrilian {
public:
    const Trilian* value = nullptr;
    ByRefTrilian() = default;
    // "null" when none, else "True", "False" or "Other".
    std::string toString() const { return value ? value->toString() : std::string("null"); }
};

}  // namespace qorvel::commons
