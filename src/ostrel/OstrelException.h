#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::ostrel {

// Base of the codec's exceptions: input that callers are expected to handle.
class OstrelException : public std::runtime_error, public utils::ExceptionCause {
public:
    OstrelException() : std::runtime_error("") {}
    explicit OstrelException(const std::string& message) : std::runtime_error(message) {}
    OstrelException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), ExceptionCause(std::move(cause)) {}
    explicit OstrelException(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), ExceptionCause(std::move(cause)) {}
};

}  // namespace norvane::ostrel
