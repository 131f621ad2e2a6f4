#pragma once

#include <stdexcept>
#include <string>

namespace norvane::utils {

// Input ended before a read could be completed.
class NoMoreDataException : public std::runtime_error {
public:
    NoMoreDataException() : std::runtime_error("") {}
    explicit NoMoreDataException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace norvane::utils
