// Private to the qorvelComn helpers: strict decimal integer text.
#pragma once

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

}  // namespace qorvel::commons::qorvelComn::detail
