// Private to the qorvelComn helpers: strict decimal integer text.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace qorvel::commons::qorvelComn::detail {

// An optional "+" or "-" followed by one or more ASCII digits whose value fits T; nothing else.
template <class T>
bool parseDecimalInteger(std::string_view s, T& out) {
    if (s.empty())
        return false;
    bool negative = false;
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return false;
    // Accumulated negatively so that the minimum fits.
    T value = 0;
    const T limit = negative ? std::numeric_limits<T>::min() : -std::numeric_limits<T>::max();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return false;
        const T digit = c - '0';
        if (value < (limit + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    out = negative ? value : -value;
    return true;
}

// The float of a well-formed unsigned text that std::from_chars reports out of range (beyond the
// double range too): infinity when it overflows, zero when it underflows, as rounding to the
// nearest float gives. `hex` texts come without their "0x" and carry a "p" exponent.
inline float floatBeyondRange(std::string_view s, bool hex) {
    const char mark = hex ? 'p' : 'e';
    // Power (of 10, or of 16 for hex digits) of the first non-zero mantissa digit.
    int64_t leading = 0;
    bool found = false, fraction = false;
    int64_t fractionIndex = 0;
    size_t i = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (c == mark || c == mark - 'a' + 'A')
            break;
        if (!found && c != '0') {
            found = true;
            leading = fraction ? -(fractionIndex + 1) : 0;
        } else if (found && !fraction) {
            ++leading;
        }
        if (fraction)
            ++fractionIndex;
    }
    if (!found)
        return 0.0f;
    bool negativeExponent = false;
    int64_t exponent = 0;
    if (i < s.size()) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negativeExponent = s[i++] == '-';
        // Saturated: only the sign of the final scale matters here.
        for (; i < s.size() && exponent < 1'000'000'000; ++i)
            exponent = exponent * 10 + (s[i] - '0');
    }
    const int64_t scale = leading * (hex ? 4 : 1) + (negativeExponent ? -exponent : exponent);
    return scale >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

}  // namespace qorvel::commons::qorvelComn::detail
