// Mutable out-parameter holder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::commons {

class ByRefDate {
public:
    std::optional<int64_t> value;
    ByRefDate() = default;
    // "null" when none, else the standard date text, e.g. "Tue Mar 05 15:07:09 CET 2024".
    std::string toString() const;
};

}  // namespace qorvel::commons
