// Eight bytes of text as one word, for scans that test eight ASCII bytes at once. Header only;
// pure functions, any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qorvel::commons {

inline constexpr uint64_t kWordOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kWordLow7 = 0x7F7F7F7F7F7F7F7FULL;
inline constexpr uint64_t kWordHighBits = 0x8080808080808080ULL;

// The eight bytes at p, byte i of the text in bits 8i..8i+7 on any byte order.
inline uint64_t loadWord(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

// Stores w as loadWord reads it.
inline void storeWord(char* p, uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

// The high bit of each byte of w that is zero and no other bit (no borrow crosses a byte).
inline uint64_t zeroBytesOfWord(uint64_t w) noexcept {
    return ~(((w & kWordLow7) + kWordLow7) | w | kWordLow7);
}

}  // namespace qorvel::commons
