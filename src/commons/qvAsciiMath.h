// Small arithmetic of both stacks: the value of an ASCII hexadecimal digit and division that
// rounds toward negative infinity. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qorvel::commons {

// Value of an ASCII hexadecimal digit, or -1 for any other character: a byte (char, uint8_t) or
// a code point (char32_t, int).
template <typename C>
requires std::is_integral_v<C>
constexpr int hexDigitValueAscii(C c) {
    const auto u = static_cast<char32_t>(sizeof(C) == 1 ? static_cast<unsigned char>(c) : c);
    if (u >= U'0' && u <= U'9')
        return static_cast<int>(u - U'0');
    if (u >= U'a' && u <= U'f')
        return static_cast<int>(u - U'a' + 10);
    if (u >= U'A' && u <= U'F')
        return static_cast<int>(u - U'A' + 10);
    return -1;
}

// a / b rounded down (b != 0): -1 / 1000 is -1, where C++ gives 0.
constexpr int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The remainder of floorDiv, with the sign of b.
constexpr int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

}  // namespace qorvel::commons
