// Roots of the library's unrecoverable errors: faults of the calling program, not conditions
// to handle.
#pragma once

#include "commons/qorvelThrowable.h"

#include <stdexcept>
#include <string>

namespace qorvel::commons {

class qorvelError : public std::logic_error, public qorvelThrowable {
public:
    qorvelError();
    explicit qorvelError(const std::string& message);
    qorvelError(const std::string& message, std::exception_ptr cause);
    // The message is the cause's text form.
    explicit qorvelError(std::exception_ptr cause);
};

class qorvelInternalError : public qorvelError {
public:
    using qorvelError::qorvelError;
};

// Raised by the web framework's enumerations when no constant has the requested id.
class fwNoSuchEnumeratedTypeError : public std::logic_error, public qorvelThrowable {
public:
    fwNoSuchEnumeratedTypeError();
    explicit fwNoSuchEnumeratedTypeError(const std::string& message);
    fwNoSuchEnumeratedTypeError(const std::string& message, std::exception_ptr cause);
    explicit fwNoSuchEnumeratedTypeError(std::exception_ptr cause);
};

}  // namespace qorvel::commons
