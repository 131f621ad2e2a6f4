// UTF-8 for both stacks: decoding one sequence at a time, and the size of a malformed one, so
// that each caller chooses what malformed input becomes (U+FFFD per byte, U+FFFD per maximal
// ill-formed subpart, or a refusal); and encoding one code point. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorvel::commons {

// The length (1 to 4) of the well-formed sequence that starts at s[pos] (pos < s.size()), with
// its code point in cp; 0 when the bytes there are malformed (cp is then unspecified).
// Well-formed is the shortest form of a code point up to U+10FFFF that is not a surrogate:
// overlong forms, encoded surrogates, bytes C0, C1, F5 to FF, stray continuation bytes and cut
// sequences are malformed.
[[nodiscard]] constexpr size_t utf8Decode(std::string_view s, size_t pos, char32_t& cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    const size_t left = s.size() - pos;
    // A continuation byte's payload: below 0x40 for a continuation byte, 0x40 or more otherwise.
    const auto payload = [&](size_t k) -> char32_t {
        return static_cast<unsigned char>(s[pos + k]) ^ 0x80u;
    };
    if (b0 < 0xE0) {
        if (b0 < 0xC2 || left < 2)
            return 0;
        const char32_t c1 = payload(1);
        if (c1 >= 0x40)
            return 0;
        cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | c1;
        return 2;
    }
    if (b0 < 0xF0) {
        if (left < 3)
            return 0;
        const char32_t c1 = payload(1), c2 = payload(2);
        if ((c1 | c2) >= 0x40)
            return 0;
        cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (c1 << 6) | c2;
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return 3;
    }
    if (b0 > 0xF4 || left < 4)
        return 0;
    const char32_t c1 = payload(1), c2 = payload(2), c3 = payload(3);
    if ((c1 | c2 | c3) >= 0x40)
        return 0;
    cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    if (cp < 0x10000 || cp > 0x10FFFF)
        return 0;
    return 4;
}

// The length (1 to 3) of the maximal ill-formed subpart at s[pos], where utf8Decode gives 0: the
// lead byte and the continuation bytes that could still have completed it (after E0, ED, F0 and
// F4 the second byte's range is narrower). Unicode's recommended practice replaces it with one
// U+FFFD.
[[nodiscard]] constexpr size_t utf8MalformedLength(std::string_view s, size_t pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    size_t k = 1;
    for (; k < len && pos + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if (b < lo || b > hi)
            break;
        lo = 0x80, hi = 0xBF;
    }
    return k;
}

// Appends code point cp as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace qorvel::commons
