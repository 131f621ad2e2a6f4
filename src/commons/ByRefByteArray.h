// Mutable out-parameter holder of a byte array; counted for the memory report.
#pragma once

#include "commons/qorvelSystemObject.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qorvel::commons {

class ByRefByteArray : public qorvelCounted<ByRefByteArray> {
public:
    std::optional<std::vector<uint8_t>> value;
    ByRefByteArray() = default;
};

}  // namespace qorvel::commons
