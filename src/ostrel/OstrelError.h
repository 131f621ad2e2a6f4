#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace norvane::ostrel {

// Base of the codec's errors: misuse of its interface.
class OstrelError : public std::logic_error {
public:
    OstrelError() : std::logic_error("") {}
    explicit OstrelError(const std::string& message) : std::logic_error(message) {}
    OstrelError(const std::string& message, std::exception_ptr cause)
        : std::logic_error(message), cause_(std::move(cause)) {}
    explicit OstrelError(std::exception_ptr cause)
        : std::logic_error(""), cause_(std::move(cause)) {}

    const std::exception_ptr& getCause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

}  // namespace norvane::ostrel
