#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::commandline {

// Bad parameters, configuration or values; its message is the run's error line.
class NVXLParsingError : public std::runtime_error, public utils::ExceptionCause {
public:
    NVXLParsingError() : std::runtime_error(std::string()) {}
    explicit NVXLParsingError(const std::string& message) : std::runtime_error(message) {}
    NVXLParsingError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ExceptionCause(std::move(cause)) {}
    explicit NVXLParsingError(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), ExceptionCause(cause) {}
};

}  // namespace norvane::commandline
