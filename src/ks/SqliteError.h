#pragma once

#include <stdexcept>
#include <string>

namespace norvane::ks {

// A failure reported by the SQLite library: its result code and message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A store that cannot be opened or brought up; carries its cause as a nested exception.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace norvane::ks
