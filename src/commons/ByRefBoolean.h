// Mutable out-parameter holder.
#pragma once

#include <string>

namespace qorvel::commons {

class ByRefBoolean {
public:
    bool value = false;
    ByRefBoolean() = default;
    std::string toString() const { return value ? "true" : "false"; }
};

}  // namespace qorvel::commons
