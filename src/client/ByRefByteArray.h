#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace norvane::client {

// Out-parameter holder of a byte array; empty until the callee sets it.
class ByRefByteArray {
public:
    ByRefByteArray() = default;
    std::optional<std::vector<uint8_t>> value;
};

}  // namespace norvane::client
