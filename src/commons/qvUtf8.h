// UTF-8 decoding for both stacks: one step reads the sequence at a position, and each caller
// chooses what a malformed one becomes (U+FFFD per byte, U+FFFD per maximal ill-formed
// subpart, or a refusal). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorvel::commons {

// What one step read.
struct Utf8Step {
    char32_t codePoint;  // the character; 0 when not wellFormed
    // Well-formed: the sequence's bytes (1 to 4). Malformed: the bytes of its maximal
    // ill-formed subpart (1 to 3), which one U+FFFD replaces in Unicode's recommended practice.
    uint8_t length;
    bool wellFormed;
};

// The sequence that starts at s[pos] (pos < s.size()). Well-formed is the shortest form of a
// code point up to U+10FFFF that is not a surrogate; overlong forms, encoded surrogates, bytes
// C0, C1, F5 to FF, stray continuation bytes and cut sequences are malformed. The second byte's
// narrower range after E0, ED, F0 and F4 is what keeps the overlongs, surrogates and code
// points past U+10FFFF out.
[[nodiscard]] constexpr Utf8Step utf8Step(std::string_view s, size_t pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1, true};
    uint8_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    const size_t left = s.size() - pos;
    for (uint8_t k = 1; k < len; ++k) {
        if (k >= left)
            return {0, k, false};
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if (b < lo || b > hi)
            return {0, k, false};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    return {cp, len, true};
}

}  // namespace qorvel::commons
