// Roots of the library's recoverable exceptions.
#pragma once

#include "commons/qorvelThrowable.h"

#include <stdexcept>
#include <string>

namespace qorvel::commons {

// Recoverable failure; callers handle it or pass it on.
class qorvelException : public std::runtime_error, public qorvelThrowable {
public:
    qorvelException();
    explicit qorvelException(const std::string& message);
    qorvelException(const std::string& message, std::exception_ptr cause);
    // The message is the cause's text form.
    explicit qorvelException(std::exception_ptr cause);
};

// A byte that encodes no boolean (neither 0 nor 1).
class qorvelByteBooleanException : public qorvelException {
public:
    using qorvelException::qorvelException;
};

}  // namespace qorvel::commons
