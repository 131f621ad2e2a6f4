#pragma once

#include <string>

#include "utils/ByRefText.h"

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefChar {
public:
    char16_t value = u'\0';

    std::string toString() const { return byref_text::utf8Of(value); }
};

}  // namespace norvane::utils
