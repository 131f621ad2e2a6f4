// Mutable out-parameter holder.
#pragma once

#include <optional>
#include <string>

namespace qorvel::commons {

class ByRefString {
public:
    std::optional<std::string> value{std::string()};
    ByRefString() = default;
    // The text itself; "null" when none.
    std::string toString() const { return value ? *value : std::string("null"); }
};

}  // namespace qorvel::commons
