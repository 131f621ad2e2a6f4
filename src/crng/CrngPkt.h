#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crng/Crng25519.h"

namespace norvane::crng {

// One packet's bytes with a type number. The building form and the four parts are not defined
// yet: a built packet holds no bytes and every part is the shared empty array.
class CrngPkt {
public:
    using Bytes = std::vector<uint8_t>;

    // A copy of array[offset, offset + length); the type is its first byte, signed.
    // std::out_of_range for an empty or outside range.
    CrngPkt(std::span<const uint8_t> array, int32_t offset, int32_t length);
    // Type 2, no bytes. Needs the registered key store ("Key store not registered") and its own
    // key (std::runtime_error "Key store has no own key").
    CrngPkt(std::span<const uint8_t> first, std::span<const uint8_t> second,
            Crng25519::Key& recipient, int64_t value);

    const Bytes& getEncrypted() const { return EMPTY(); }
    const Bytes& getSigned() const { return EMPTY(); }
    const Bytes& getSrvEncrypted() const { return EMPTY(); }
    const Bytes& getSrvSigned() const { return EMPTY(); }

    static const Bytes& EMPTY();

    std::optional<Bytes> packetData;
    int32_t type = 0;
};

}  // namespace norvane::crng
