/*
 * Converts message levels to and from their names; the reverse lookup scans the level list and
 * compares with the switch's text, so each name is written once.
 */
#include "commandline/EnMessageLevel.h"

namespace norvane::commandline {

// A level left out here would still print its name but could not be found by
// enMessageLevelValueOf.
const std::array<EnMessageLevel, 6>& enMessageLevelValues() {
    static constexpr std::array<EnMessageLevel, 6> kAll{
        EnMessageLevel::Nothing, EnMessageLevel::BriefSummary, EnMessageLevel::DetailedSummary,
        EnMessageLevel::Info,    EnMessageLevel::Debug,        EnMessageLevel::Error};
    return kAll;
}

const char* toString(EnMessageLevel level) {
    switch (level) {
        case EnMessageLevel::Nothing:
            return "Nothing";
        case EnMessageLevel::BriefSummary:
            return "BriefSummary";
        case EnMessageLevel::DetailedSummary:
            return "DetailedSummary";
        case EnMessageLevel::Info:
            return "Info";
        case EnMessageLevel::Debug:
            return "Debug";
        case EnMessageLevel::Error:
            return "Error";
    }
    // Only a number cast to the enum without a matching enumerator gets here.
    return "";
}

std::optional<EnMessageLevel> enMessageLevelValueOf(std::string_view name) {
    for (EnMessageLevel l : enMessageLevelValues())
        if (name == toString(l))
            return l;
    return std::nullopt;
}

}  // namespace norvane::commandline
