// Unchecked error kinds raised by the value, number and byte-array helpers of qorvelComn.
// Index errors are std::out_of_range and invalid arguments std::invalid_argument.
#pragma once

#include "commons/qorvelError.h"

#include <stdexcept>
#include <string>

namespace qorvel::commons::qorvelComn {

// A text that is no number (or no boolean word where a strict reading needs one).
class NumberFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Integer division by zero.
class ArithmeticError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

// A fault of the calling program, not a condition to handle (a field that does not fit its
// array, a hexadecimal text of odd length).
class FatalProgramError : public qorvelError {
public:
    using qorvelError::qorvelError;
};

}  // namespace qorvel::commons::qorvelComn
