#pragma once

#include <string>

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefBoolean {
public:
    bool value = false;

    std::string toString() const { return value ? "true" : "false"; }
};

}  // namespace norvane::utils
