#pragma once

#include <string>

#include "utils/Trilian.h"

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefTrilian {
public:
    const Trilian* value = nullptr;

    std::string toString() const { return value ? value->toString() : std::string("null"); }
};

}  // namespace norvane::utils
