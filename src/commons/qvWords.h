// Eight bytes of text as one word, for scans that test eight ASCII bytes at once. Header only;
// pure functions, any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qorvel::commons {

inline constexpr uint64_t kWordOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kWordLow7 = 0x7F7F7F7F7F7F7F7FULL;
inline constexpr uint64_t kWordHighBits = 0x8080808080808080ULL;

// w with its bytes in the opposite order (std::byteswap where the standard library has it).
[[nodiscard]] constexpr uint64_t byteSwapped(uint64_t w) noexcept {
#if defined(__cpp_lib_byteswap)
    return std::byteswap(w);
#else
    return __builtin_bswap64(w);
#endif
}

// The eight bytes at p, byte i of the text in bits 8i..8i+7 on any byte order.
[[nodiscard]] inline uint64_t loadWord(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = byteSwapped(w);
    return w;
}

// The count (below 8) bytes at p as loadWord lays them out, the other bytes zero; reads only
// those bytes (two overlapping 4-byte reads, or the first, middle and last byte).
[[nodiscard]] inline uint64_t loadPartialWord(const char* p, size_t count) noexcept {
    if (count >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + count - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = static_cast<uint32_t>(byteSwapped(lo) >> 32);
            hi = static_cast<uint32_t>(byteSwapped(hi) >> 32);
        }
        // The overlapping bytes are the same in both halves.
        return uint64_t{lo} | (uint64_t{hi} << (8 * (count - 4)));
    }
    if (count == 0)
        return 0;
    const auto at = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return at(0) | at(count / 2) | at(count - 1);
}

// Stores w as loadWord reads it.
inline void storeWord(char* p, uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big)
        w = byteSwapped(w);
    std::memcpy(p, &w, 8);
}

// The high bit of each byte of w that is zero and no other bit (no borrow crosses a byte).
[[nodiscard]] constexpr uint64_t zeroBytesOfWord(uint64_t w) noexcept {
    return ~(((w & kWordLow7) + kWordLow7) | w | kWordLow7);
}

// The index (0 to 7) of the lowest byte whose high bit is set in mask; mask is not 0.
[[nodiscard]] constexpr unsigned firstMarkedByte(uint64_t mask) noexcept {
    return static_cast<unsigned>(std::countr_zero(mask)) >> 3;
}

// The high bit of each of the low count bytes (count 0 to 8).
[[nodiscard]] constexpr uint64_t lowBytesHighBits(size_t count) noexcept {
    return count >= 8 ? kWordHighBits : kWordHighBits & ((uint64_t{1} << (8 * count)) - 1);
}

}  // namespace qorvel::commons
