#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "commandline/NVXLParsingError.h"

namespace norvane::api::v1 {

// Connecting, authenticating, sending or signing up failed.
class OperationException : public std::runtime_error {
public:
    OperationException() : std::runtime_error(std::string()) {}
    explicit OperationException(const std::string& message) : std::runtime_error(message) {}
    OperationException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), gCause(std::move(cause)) {}
    explicit OperationException(std::exception_ptr cause)
        : std::runtime_error(commandline::messageOfCause(cause)), gCause(std::move(cause)) {}

    const std::exception_ptr& getCause() const noexcept { return gCause; }

private:
    std::exception_ptr gCause;
};

}  // namespace norvane::api::v1
