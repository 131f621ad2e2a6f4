/*
 * Wraps a failure from below as its cause, which also supplies the message.
 */
#pragma once

#include "crng/CryptoException.h"

namespace norvane::crng {

class CryptoDataException : public CryptoException {
public:
    explicit CryptoDataException(std::exception_ptr cause) : CryptoException(std::move(cause)) {}
};

}  // namespace norvane::crng
