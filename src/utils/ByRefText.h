#pragma once

#include "commons/qvUtf8.h"

#include <charconv>
#include <string>
#include <system_error>

namespace norvane::utils::byref_text {

// Shortest decimal text that reads back to the same value ("2.5", "0", "1e+07", "nan", "inf").
template <typename F>
std::string shortest(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// One UTF-16 code unit as UTF-8; a lone surrogate gives U+FFFD.
inline std::string utf8Of(char16_t c) {
    std::string s;
    qorvel::commons::appendUtf8(s, c);
    return s;
}

}  // namespace norvane::utils::byref_text
