#pragma once

#include <cstdint>
#include <string>

namespace norvane::crng {

// 128-bit identifier: two 64-bit halves, most significant first.
struct UUID {
    uint64_t mostSigBits = 0;
    uint64_t leastSigBits = 0;

    bool operator==(const UUID&) const = default;
    // 8-4-4-4-12 lowercase hexadecimal.
    std::string toString() const;
};

}  // namespace norvane::crng
