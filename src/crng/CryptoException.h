#pragma once

#include <exception>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::crng {

// Recoverable failure of the end-to-end cryptography. A failure of a service underneath travels
// as the cause; made from a cause alone, the message is the cause's description.
class CryptoException : public std::exception, public utils::ExceptionCause {
public:
    CryptoException() = default;
    explicit CryptoException(std::string message) : message_(std::move(message)) {}
    CryptoException(std::string message, std::exception_ptr cause)
        : ExceptionCause(std::move(cause)), message_(std::move(message)) {}
    explicit CryptoException(std::exception_ptr cause)
        : ExceptionCause(cause), message_(textOf(cause)) {}
    // The two flags (suppression, writable trace) have no meaning here; kept for the form.
    CryptoException(std::string message, std::exception_ptr cause, bool, bool)
        : CryptoException(std::move(message), std::move(cause)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& getMessage() const noexcept { return message_; }
    // The cause's message, or empty when there is none.
    std::string causeMessage() const { return messageOf(getCause()).value_or(std::string()); }

private:
    std::string message_;
};

}  // namespace norvane::crng
