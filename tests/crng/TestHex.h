#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "crng/CryptoException.h"

namespace norvane::crng::testing {

inline std::vector<uint8_t> unhex(const std::string& h) {
    std::vector<uint8_t> out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[3];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

// The message of the CryptoException that f raises ("<none>" when it raises nothing).
inline std::string cryptoFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoException& e) {
        return e.what();
    }
    return "<none>";
}

// The message of the cause of the CryptoException that f raises.
inline std::string cryptoCause(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoException& e) {
        return e.causeMessage();
    }
    return "<none>";
}

}  // namespace norvane::crng::testing
