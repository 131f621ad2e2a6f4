/*
 * Gets the text of a stored exception by rethrowing it; a null or non-standard exception gives an
 * empty string.
 */
#include "commandline/NVXLParsingError.h"

namespace norvane::commandline {

std::string messageOfCause(const std::exception_ptr& cause) {
    if (!cause)
        return std::string();
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

}  // namespace norvane::commandline
