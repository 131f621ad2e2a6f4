#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvane::client {

// Progress of a sign-up; the store keeps the number.
enum class SignupState : int32_t {
    NOT_STARTED = 1,
    STARTED = 20,
    NEED_AUTHENTICATION = 50,
    COMPLETED = 99,
    ERROR = 101,
};

inline constexpr std::array<SignupState, 5> signupStateValues() {
    return {SignupState::NOT_STARTED, SignupState::STARTED, SignupState::NEED_AUTHENTICATION,
            SignupState::COMPLETED, SignupState::ERROR};
}

inline constexpr int32_t toInt(SignupState s) {
    return static_cast<int32_t>(s);
}

inline std::string_view toString(SignupState s) {
    switch (s) {
        case SignupState::NOT_STARTED:
            return "NOT_STARTED";
        case SignupState::STARTED:
            return "STARTED";
        case SignupState::NEED_AUTHENTICATION:
            return "NEED_AUTHENTICATION";
        case SignupState::COMPLETED:
            return "COMPLETED";
        case SignupState::ERROR:
            return "ERROR";
    }
    return "";
}

// The constant with that name, or nothing.
inline std::optional<SignupState> signupStateFromString(std::string_view name) {
    for (SignupState s : signupStateValues())
        if (toString(s) == name)
            return s;
    return std::nullopt;
}

// Throws std::logic_error "Invalid SignupState value " + value for a number not in the table.
inline SignupState signupStateDecode(int32_t value) {
    for (SignupState s : signupStateValues())
        if (toInt(s) == value)
            return s;
    throw std::logic_error("Invalid SignupState value " + std::to_string(value));
}

}  // namespace norvane::client
