#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "commandline/NVXLParsingError.h"

namespace norvane::commandline {

// A working mode (connecting, authenticating, sending, sign-up) failed; its message is the run's
// error line.
class NVXLOperationException : public std::runtime_error {
public:
    NVXLOperationException() : std::runtime_error(std::string()) {}
    explicit NVXLOperationException(const std::string& message) : std::runtime_error(message) {}
    NVXLOperationException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), gCause(std::move(cause)) {}
    explicit NVXLOperationException(std::exception_ptr cause)
        : std::runtime_error(messageOfCause(cause)), gCause(std::move(cause)) {}

    const std::exception_ptr& getCause() const noexcept { return gCause; }

private:
    std::exception_ptr gCause;
};

}  // namespace norvane::commandline
