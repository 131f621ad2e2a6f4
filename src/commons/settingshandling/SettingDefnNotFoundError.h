// A setting definition that is asked for and does not exist (a programming error).
#pragma once

#include "commons/qorvelThrowable.h"

#include <stdexcept>
#include <string>

namespace qorvel::settingshandling {

// Can be caught as std::logic_error, which holds the message, or as qorvelThrowable, which is
// given the cause.
class SettingDefnNotFoundError : public std::logic_error, public commons::qorvelThrowable {
public:
    SettingDefnNotFoundError() : std::logic_error(""), qorvelThrowable(false, nullptr) {}
    explicit SettingDefnNotFoundError(const std::string& message)
        : std::logic_error(message), qorvelThrowable(true, nullptr) {}
    SettingDefnNotFoundError(const std::string& message, std::exception_ptr cause)
        : std::logic_error(message), qorvelThrowable(true, std::move(cause)) {}
    // Takes its text from the cause; a null cause ends up like the default constructor, with empty
    // text and false. The cause is copied, not moved, because several initializers read it.
    explicit SettingDefnNotFoundError(std::exception_ptr cause)
        : std::logic_error(cause ? commons::exceptionText(cause) : std::string()),
          qorvelThrowable(cause != nullptr, cause) {}
};

}  // namespace qorvel::settingshandling
