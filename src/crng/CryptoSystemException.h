/*
 * Wraps a failure from below as its cause, which also supplies the message.
 */
#pragma once

#include "crng/CryptoException.h"

namespace norvane::crng {

class CryptoSystemException : public CryptoException {
public:
    explicit CryptoSystemException(std::exception_ptr cause) : CryptoException(std::move(cause)) {}
};

}  // namespace norvane::crng
