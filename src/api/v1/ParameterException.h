/*
 * The failure type Endpoint::run throws when the client cannot parse the parameters, holding a
 * message and the parsing error as its cause.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::api::v1 {

// A parameter of the request is missing or invalid.
class ParameterException : public std::runtime_error, public utils::ExceptionCause {
public:
    ParameterException() : std::runtime_error(std::string()) {}
    explicit ParameterException(const std::string& message) : std::runtime_error(message) {}
    ParameterException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ExceptionCause(std::move(cause)) {}
    // For callers with no message of their own: the text is derived from the cause.
    explicit ParameterException(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), ExceptionCause(cause) {}
};

}  // namespace norvane::api::v1
