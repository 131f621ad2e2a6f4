#pragma once

#include <exception>
#include <string>

#include "client/VelmorException.h"

namespace norvane::client {

// An operation was called in a session state that does not allow it.
class StateSystemException : public VelmorException {
public:
    StateSystemException() = default;
    explicit StateSystemException(std::string message) : VelmorException(std::move(message)) {}
    StateSystemException(std::string message, std::exception_ptr cause)
        : VelmorException(std::move(message), std::move(cause)) {}
    StateSystemException(std::string message, std::exception_ptr cause, bool a, bool b)
        : VelmorException(std::move(message), std::move(cause), a, b) {}
    explicit StateSystemException(std::exception_ptr cause) : VelmorException(std::move(cause)) {}
};

}  // namespace norvane::client
