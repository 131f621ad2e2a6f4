#pragma once

#include "crng/CryptoException.h"

namespace norvane::crng {

// A key record or key file that cannot be taken in.
class BadKey : public CryptoException {
public:
    explicit BadKey(std::string message) : CryptoException(std::move(message)) {}
    explicit BadKey(std::exception_ptr cause) : CryptoException(std::move(cause)) {}
};

}  // namespace norvane::crng
