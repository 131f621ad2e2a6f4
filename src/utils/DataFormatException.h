#pragma once

#include <stdexcept>
#include <string>

namespace norvane::utils {

// A varint that is malformed or cut short.
class DataFormatException : public std::runtime_error {
public:
    DataFormatException() : std::runtime_error("") {}
    explicit DataFormatException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace norvane::utils
