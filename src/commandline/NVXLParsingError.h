#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace norvane::commandline {

// The message of a wrapped failure: its what() text, or the empty text when it carries none.
std::string messageOfCause(const std::exception_ptr& cause);

// Bad parameters, configuration or values; its message is the run's error line.
class NVXLParsingError : public std::runtime_error {
public:
    NVXLParsingError() : std::runtime_error(std::string()) {}
    explicit NVXLParsingError(const std::string& message) : std::runtime_error(message) {}
    NVXLParsingError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), gCause(std::move(cause)) {}
    explicit NVXLParsingError(std::exception_ptr cause)
        : std::runtime_error(messageOfCause(cause)), gCause(std::move(cause)) {}

    const std::exception_ptr& getCause() const noexcept { return gCause; }

private:
    std::exception_ptr gCause;
};

}  // namespace norvane::commandline
