#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvane::commandline {

// Level of a console message and of the console threshold; the number is gNumLevel.
enum class EnMessageLevel : int {
    Nothing = 7,          // threshold only: suppress all regular output
    BriefSummary = 6,     // the short summary shown at the quiet threshold
    DetailedSummary = 5,  // regular output
    Info = 4,
    Debug = 3,
    Error = 2,  // always shown
};

constexpr int gNumLevel(EnMessageLevel level) {
    return static_cast<int>(level);
}
const char* toString(EnMessageLevel level);
std::optional<EnMessageLevel> enMessageLevelValueOf(std::string_view name);
const std::array<EnMessageLevel, 6>& enMessageLevelValues();

}  // namespace norvane::commandline
