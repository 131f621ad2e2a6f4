#pragma once

#include <string>

#include "utils/ByRefText.h"

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefFloat {
public:
    float value = 0;

    std::string toString() const { return byref_text::shortest(value); }
};

}  // namespace norvane::utils
