/*
 * Generates the same four constructors for three root error types from one macro, so each pairs
 * the text given to its standard base with a matching flag and cause in qorvelThrowable.
 */
#include "commons/qorvelException.h"
#include "commons/qorvelError.h"

namespace qorvel::commons {

// A null cause ends up like the default constructor, with empty text and a false flag, and
// exceptionText is never called on null.
#define QV_EXCEPTION_CONSTRUCTORS(Cls, Base)                                                \
    Cls::Cls() : Base(""), qorvelThrowable(false, nullptr) {}                               \
    Cls::Cls(const std::string& message) : Base(message), qorvelThrowable(true, nullptr) {} \
    Cls::Cls(const std::string& message, std::exception_ptr cause)                          \
        : Base(message), qorvelThrowable(true, std::move(cause)) {}                         \
    Cls::Cls(std::exception_ptr cause)                                                      \
        : Base(cause ? exceptionText(cause) : std::string()),                               \
          qorvelThrowable(cause != nullptr, cause) {}

QV_EXCEPTION_CONSTRUCTORS(qorvelException, std::runtime_error)
QV_EXCEPTION_CONSTRUCTORS(qorvelError, std::logic_error)
QV_EXCEPTION_CONSTRUCTORS(fwNoSuchEnumeratedTypeError, std::logic_error)

#undef QV_EXCEPTION_CONSTRUCTORS

}  // namespace qorvel::commons
