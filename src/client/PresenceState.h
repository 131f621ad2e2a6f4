/*
 * Maps presence codes to enum values and names, and back from a number with a range check.
 */
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvane::client {

// Presence of a subscriber, with the code carried in presence responses.
enum class PresenceState : int32_t { ERROR = -1, OFFLINE = 0, ONLINE = 1, STALE = 2 };

// The size 4 has to grow with the enum when a state is added.
inline constexpr std::array<PresenceState, 4> presenceStateValues() {
    return {PresenceState::ERROR, PresenceState::OFFLINE, PresenceState::ONLINE,
            PresenceState::STALE};
}

inline constexpr int32_t toInt(PresenceState s) {
    return static_cast<int32_t>(s);
}

inline std::string_view toString(PresenceState s) {
    switch (s) {
        case PresenceState::ERROR:
            return "ERROR";
        case PresenceState::OFFLINE:
            return "OFFLINE";
        case PresenceState::ONLINE:
            return "ONLINE";
        case PresenceState::STALE:
            return "STALE";
    }
    // Reached just for a value that isn't an enumerator, such as one made by a bare cast.
    return "";
}

// Throws std::logic_error for a code outside -1..2.
inline PresenceState presenceStateFromInt(int32_t code) {
    // The bounds mirror the lowest and highest enumerators: 2 gives STALE, while 3 throws. Without
    // the test the cast would yield an unnamed value.
    if (code < -1 || code > 2) {
        throw std::logic_error("Internal error - invalid presence state code " +
                               std::to_string(code));
    }
    return static_cast<PresenceState>(code);
}

}  // namespace norvane::client
