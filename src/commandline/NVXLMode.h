#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::commandline {

// The mode of a run.
enum class NVXLMode { SendMsg = 0, Signup = 1, Help = 2 };

// "SendMsg", "Signup", "Help"; any other value is a programming error "Unknown mode enum type".
std::string toString(NVXLMode mode);
std::optional<NVXLMode> nvxlModeValueOf(std::string_view name);
const std::array<NVXLMode, 3>& nvxlModeValues();

}  // namespace norvane::commandline
