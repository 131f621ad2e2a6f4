#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "commandline/NVXLParsingError.h"

namespace norvane::api::v1 {

// A parameter of the request is missing or invalid.
class ParameterException : public std::runtime_error {
public:
    ParameterException() : std::runtime_error(std::string()) {}
    explicit ParameterException(const std::string& message) : std::runtime_error(message) {}
    ParameterException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), gCause(std::move(cause)) {}
    explicit ParameterException(std::exception_ptr cause)
        : std::runtime_error(commandline::messageOfCause(cause)), gCause(std::move(cause)) {}

    const std::exception_ptr& getCause() const noexcept { return gCause; }

private:
    std::exception_ptr gCause;
};

}  // namespace norvane::api::v1
