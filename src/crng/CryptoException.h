#pragma once

#include <exception>
#include <string>

namespace norvane::crng {

// Recoverable failure of the end-to-end cryptography. A failure of a service underneath travels
// as the cause; made from a cause alone, the message is the cause's description.
class CryptoException : public std::exception {
public:
    CryptoException() = default;
    explicit CryptoException(std::string message) : message_(std::move(message)) {}
    CryptoException(std::string message, std::exception_ptr cause)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    explicit CryptoException(std::exception_ptr cause)
        : message_(describe(cause)), cause_(std::move(cause)) {}
    // The two flags (suppression, writable trace) have no meaning here; kept for the form.
    CryptoException(std::string message, std::exception_ptr cause, bool, bool)
        : message_(std::move(message)), cause_(std::move(cause)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& getMessage() const noexcept { return message_; }
    const std::exception_ptr& getCause() const noexcept { return cause_; }
    // The cause's message, or empty when there is none.
    std::string causeMessage() const { return cause_ ? describe(cause_) : std::string(); }

    static std::string describe(const std::exception_ptr& e) {
        if (!e)
            return "null";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        } catch (...) {
            return "unknown failure";
        }
    }

private:
    std::string message_;
    std::exception_ptr cause_;
};

}  // namespace norvane::crng
