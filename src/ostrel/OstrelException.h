#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace norvane::ostrel {

// Base of the codec's exceptions: input that callers are expected to handle.
class OstrelException : public std::runtime_error {
public:
    OstrelException() : std::runtime_error("") {}
    explicit OstrelException(const std::string& message) : std::runtime_error(message) {}
    OstrelException(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    explicit OstrelException(std::exception_ptr cause)
        : std::runtime_error(textOf(cause)), cause_(std::move(cause)) {}

    const std::exception_ptr& getCause() const { return cause_; }

protected:
    static std::string textOf(const std::exception_ptr& cause) {
        if (!cause)
            return "";
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "";
        }
    }

private:
    std::exception_ptr cause_;
};

}  // namespace norvane::ostrel
