/*
 * Converts between byte vectors and lowercase hex text with blanks between the bytes, so tests can
 * spell out wire data and compare results as readable strings.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::testing {

// "05 18 0a" -> bytes; blanks are ignored.
inline std::vector<uint8_t> hx(std::string_view text) {
    std::vector<uint8_t> out;
    // The pending high digit, or -1 when the next digit starts a byte; blanks leave it alone, so
    // "0 5" also gives 05.
    int hi = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        int v = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (v < 0 || v > 15)
            throw std::invalid_argument("bad hex in test");
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    // A digit without a partner, as in "05 1", is refused, not dropped.
    if (hi >= 0)
        throw std::invalid_argument("odd hex in test");
    return out;
}

// Bytes -> "05 18 0a".
inline std::string hexOf(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace norvane::testing
