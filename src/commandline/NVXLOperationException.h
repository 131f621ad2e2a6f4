#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::commandline {

// A working mode (connecting, authenticating, sending, sign-up) failed; its message is the run's
// error line.
class NVXLOperationException : public std::runtime_error, public utils::ExceptionCause {
public:
    NVXLOperationException() : std::runtime_error(std::string()) {}
    explicit NVXLOperationException(const std::string& message) : std::runtime_error(message) {}
    NVXLOperationException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ExceptionCause(std::move(cause)) {}
    explicit NVXLOperationException(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), ExceptionCause(cause) {}
};

}  // namespace norvane::commandline
