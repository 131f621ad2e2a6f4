// Small arithmetic of both stacks: the value of an ASCII hexadecimal digit and division that
// rounds toward negative infinity. Pure functions; any thread may call them.
#pragma once

#include <cstdint>

namespace qorvel::commons {

// Value of an ASCII hexadecimal digit, or -1 for any other character (code point or byte).
constexpr int hexDigitValueAscii(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A' + 10);
    return -1;
}
constexpr int hexDigitValueAscii(char c) {
    return hexDigitValueAscii(static_cast<char32_t>(static_cast<unsigned char>(c)));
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
