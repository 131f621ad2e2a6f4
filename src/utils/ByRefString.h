#pragma once

#include <optional>
#include <string>

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefString {
public:
    std::optional<std::string> value = std::string();

    std::string toString() const { return value ? *value : std::string("null"); }
};

}  // namespace norvane::utils
