#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "log2/Log.h"

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefDate {
public:
    std::optional<int64_t> value = std::nullopt;

    // The local "yyyyMMMdd-HHmmss.SSS" text of the instant, or "null".
    std::string toString() const {
        return value ? log2::Log::formatTimeStamp(*value) : std::string("null");
    }
};

}  // namespace norvane::utils
