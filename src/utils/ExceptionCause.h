// The failure an exception of the client stack wraps, and the one rule for the message an
// exception made from a cause alone carries. Exceptions derive from their standard base and
// from this; the cause is shared (std::exception_ptr) and may be empty.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace norvane::utils {

class ExceptionCause {
public:
    const std::exception_ptr& getCause() const noexcept { return gCause; }

    // The cause's what() text; "unknown failure" for a cause that is no std::exception; absent
    // without a cause.
    static std::optional<std::string> messageOf(const std::exception_ptr& cause) {
        if (!cause)
            return std::nullopt;
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            return std::string(e.what());
        } catch (...) {
            return std::string("unknown failure");  // nothing more can be said about it
        }
    }
    // The same as text: an absent message reads "null".
    static std::string textOf(const std::exception_ptr& cause) {
        return messageOf(cause).value_or("null");
    }

protected:
    ExceptionCause() = default;
    explicit ExceptionCause(std::exception_ptr cause) : gCause(std::move(cause)) {}

private:
    std::exception_ptr gCause;
};

}  // namespace norvane::utils
