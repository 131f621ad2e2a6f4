/*
 * A CryptoException subtype without state of its own, so a handler can catch it separately; built
 * from a message or a cause.
 */
#pragma once

#include "crng/CryptoException.h"

namespace norvane::crng {

class CryptoNeedPrivateKeyException : public CryptoException {
public:
    explicit CryptoNeedPrivateKeyException(std::string message)
        : CryptoException(std::move(message)) {}
    explicit CryptoNeedPrivateKeyException(std::exception_ptr cause)
        : CryptoException(std::move(cause)) {}
};

}  // namespace norvane::crng
