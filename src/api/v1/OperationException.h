/*
 * The failure type Endpoint::run throws when the client reports a failed operation, holding a
 * message and the exception behind it.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::api::v1 {

// Connecting, authenticating, sending or signing up failed.
class OperationException : public std::runtime_error, public utils::ExceptionCause {
public:
    OperationException() : std::runtime_error(std::string()) {}
    explicit OperationException(const std::string& message) : std::runtime_error(message) {}
    OperationException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ExceptionCause(std::move(cause)) {}
    // The text comes from the cause itself, which is copied rather than moved because both bases
    // read it.
    explicit OperationException(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), ExceptionCause(cause) {}
};

}  // namespace norvane::api::v1
