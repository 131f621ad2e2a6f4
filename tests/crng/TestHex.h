#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "crng/CryptoException.h"
#include "utils/BYTES.h"

namespace norvane::crng::testing {

// Throws std::bad_optional_access on text that is not hex.
inline std::vector<uint8_t> unhex(const std::string& h) {
    return utils::BYTES::from_hex(h).value();
}

inline std::string hex(const std::vector<uint8_t>& b) {
    return utils::BYTES::hex_encode(b);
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
