/*
 * Formats both halves, highest nibble first, as dashed lowercase hexadecimal.
 */
#include "crng/UUID.h"

namespace norvane::crng {

std::string UUID::toString() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 32; ++i) {
        const uint64_t half = i < 16 ? mostSigBits : leastSigBits;
        // Digit 0 shifts by 60, digit 15 by 0; digit 16 restarts at 60.
        const int shift = 60 - 4 * (i % 16);
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        out += kHex[(half >> shift) & 0xF];
    }
    return out;
}

}  // namespace norvane::crng
