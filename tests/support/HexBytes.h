/*
 * Converts between hex text and bytes so that tests can write and compare binary data readably; hx
 * accepts the spaced form that hexOf prints.
 */
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/BYTES.h"

namespace norvane::testsupport {

// "05 18 0a" -> bytes; blanks are ignored.
inline std::vector<uint8_t> hx(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    auto bytes = utils::BYTES::from_hex(digits);
    if (!bytes)
        throw std::invalid_argument("bad hex in test");
    return *bytes;
}

// Bytes -> "05 18 0a".
inline std::string hexOf(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        // High nibble first: 0x5a gives '5' from b >> 4, then 'a' from b & 15.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace norvane::testsupport
