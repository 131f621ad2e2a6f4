// Common part of the library's exceptions: the stack recorded where the exception was made,
// an optional cause, and whether a message was given at all.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::commons {

class qorvelThrowable {
public:
    virtual ~qorvelThrowable() = default;

    // Return addresses recorded at construction, innermost first.
    const std::vector<const void*>& stackFrames() const;
    // The exception this one wraps, or null.
    const std::exception_ptr& cause() const { return gCause; }
    // False for an exception made without a message.
    bool hasMessage() const { return gHasMessage; }

protected:
    qorvelThrowable(bool hasMessage, std::exception_ptr cause);

private:
    std::shared_ptr<const std::vector<const void*>> gFrames;
    std::exception_ptr gCause;
    bool gHasMessage;
};

// Full type name of an exception object ("qorvel::commons::qorvelInternalError").
std::string exceptionTypeName(const std::exception& e);
// The message, or none when the exception was made without one.
std::optional<std::string> exceptionMessage(const std::exception& e);
// The message, or "null" when there is none.
std::string exceptionMessageOrNull(const std::exception& e);
// Type name, then ": " and the message when there is one.
std::string exceptionText(const std::exception& e);
// The same for an exception held by pointer; "null" for a null pointer.
std::string exceptionText(const std::exception_ptr& e);

}  // namespace qorvel::commons
