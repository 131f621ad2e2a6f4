/*
 * Converts run modes to their exact names and back. Both directions rest on the switch in
 * toString, so a new mode needs a case there and an entry in the array, whose size is fixed at
 * three.
 */
#include "commandline/NVXLMode.h"

#include <stdexcept>

namespace norvane::commandline {

std::string toString(NVXLMode mode) {
    switch (mode) {
        case NVXLMode::SendMsg:
            return "SendMsg";
        case NVXLMode::Signup:
            return "Signup";
        case NVXLMode::Help:
            return "Help";
    }
    throw std::logic_error("Unknown mode enum type");
}

const std::array<NVXLMode, 3>& nvxlModeValues() {
    static constexpr std::array<NVXLMode, 3> kAll{NVXLMode::SendMsg, NVXLMode::Signup,
                                                  NVXLMode::Help};
    return kAll;
}

// Case-sensitive: "Help" gives NVXLMode::Help, while "help" or an empty name gives nullopt.
std::optional<NVXLMode> nvxlModeValueOf(std::string_view name) {
    for (NVXLMode m : nvxlModeValues())
        if (name == toString(m))
            return m;
    return std::nullopt;
}

}  // namespace norvane::commandline
