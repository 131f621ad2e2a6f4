/*
 * Carries a message and optionally the failure behind it, and can be caught as std::logic_error or
 * through ExceptionCause.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::ostrel {

// Base of the codec's errors: misuse of its interface.
class OstrelError : public std::logic_error, public utils::ExceptionCause {
public:
    OstrelError() : std::logic_error("") {}
    explicit OstrelError(const std::string& message) : std::logic_error(message) {}
    OstrelError(const std::string& message, std::exception_ptr cause)
        : std::logic_error(message), ExceptionCause(std::move(cause)) {}
    // The cause's text is not copied, so what() is empty here, unlike in OstrelException.
    explicit OstrelError(std::exception_ptr cause)
        : std::logic_error(""), ExceptionCause(std::move(cause)) {}
};

}  // namespace norvane::ostrel
