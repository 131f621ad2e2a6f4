/*
 * Stores one layer of parameters as a map from key to a list of strings, and checks that the layer
 * is allowed where it came from. A layer is filled from built-in defaults, the command line or a
 * configuration file; the last two are read by NVXSettingsComn, which writes into the object
 * passed to it. Validation is a separate step that changes nothing, so it has to be called after
 * filling. It stops at the first violation, which it reports by throwing.
 */
#include "commandline/ConfigBlock.h"

#include <stdexcept>

#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLStaticSettings.h"
#include "commandline/NVXSettingsComn.h"
#include "commons/qorvelComn.h"

namespace norvane::commandline {

// The map creates an empty list for a new key and the value is added at once, so a key ends up
// with at least one value. Duplicates are kept.
void ConfigBlock::appendEntry(EnConfigParamKey key, std::string_view value) {
    gEntries[key].emplace_back(value);
}

void ConfigBlock::setEntry(EnConfigParamKey key, std::string_view value) {
    auto it = gEntries.find(key);
    // An existing key with an empty list breaks the rule that present means at least one value, so
    // it is reported as a program error rather than overwritten.
    if (it != gEntries.end() && it->second.empty())
        throw std::logic_error("Internal error: list for key " + key.getInternalName() +
                               " had 0 entries");
    gEntries[key] = Values{std::string(value)};
}

const ConfigBlock::Values* ConfigBlock::findValues(EnConfigParamKey key) const {
    auto it = gEntries.find(key);
    return it == gEntries.end() ? nullptr : &it->second;
}

std::optional<ConfigBlock::Values> ConfigBlock::getValuesForKey(EnConfigParamKey key) const {
    const Values* values = findValues(key);
    if (!values)
        return std::nullopt;
    // Returns a copy, which stays usable after the layer changes, unlike the pointer from
    // findValues.
    return *values;
}

void ConfigBlock::debugDump(std::string& builder) const {
    builder += "dump of data:";
    for (const auto& [key, values] : gEntries) {
        builder += "\n   '";
        // The map stores the bare enum value, which is wrapped again to reach its name.
        builder += EnConfigParamKey(key).getStringSpecifier();
        builder += "'   '[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Values are not escaped: the single value "a, b" prints the same as the two values
            // "a" and "b".
            if (i)
                builder += ", ";
            builder += values[i];
        }
        builder += "]'";
    }
}

void ConfigBlock::loadDefaults() {
    // Defaults are appended, not set, so they belong in an empty layer; a second call would leave
    // two values for each key. This entry is added before the home directory is looked up and
    // remains if that lookup throws.
    appendEntry(EnConfigParamKey::MsgCategory, "alert");
    const std::string home = qorvel::commons::qorvelComn::getUserHomeDirectory();
    // The suffix is joined directly to the home path, so it must bring its own leading separator.
    const std::string appDir =
        home + (NVXLStaticSettings::WINDOWSVERSION() ? NVXLStaticSettings::appdirsuffix_windows()
                                                     : NVXLStaticSettings::appdirsuffix_unix());
    appendEntry(EnConfigParamKey::ConfigFile,
                appDir + NVXLStaticSettings::separator() + "config.txt");
    appendEntry(EnConfigParamKey::SignupFile,
                appDir + NVXLStaticSettings::separator() + "identity.db");
}

void ConfigBlock::loadFromCommandline(const std::vector<std::string>& args) {
    NVXSettingsComn::loadFromCommandline(*this, args);
}

bool ConfigBlock::loadFromFile(const std::string& path) {
    return NVXSettingsComn::loadFromFile(*this, path);
}

// Presence alone counts; the value is not looked at.
void ConfigBlock::validateParamNotAllowedInCommandline(EnConfigParamKey key, NVXLMode mode) const {
    if (hasKey(key))
        throw NVXLParsingError("The parameter '" + key.getStringSpecifier() +
                               "' is not allowed in mode " + toString(mode));
}

void ConfigBlock::validateParamNotAllowedInConfigFile(EnConfigParamKey key) const {
    if (hasKey(key))
        throw NVXLParsingError("The parameter '" + key.getStringSpecifier() +
                               "' is not allowed in the config file.");
}

void ConfigBlock::validateVerboseVsQuiet() const {
    if (hasKey(EnConfigParamKey::Verbose) && hasKey(EnConfigParamKey::Quiet))
        throw NVXLParsingError("Both verbose and quiet cannot be specified together");
}

// The block type selects the rules, and mode matters only for the command line.
void ConfigBlock::validateEntries(EnBlockType blockType, NVXLMode mode) const {
    switch (blockType) {
        case EnBlockType::CommandLine:
            switch (mode) {
                case NVXLMode::SendMsg:
                    for (EnConfigParamKey key :
                         {EnConfigParamKey::Nickname, EnConfigParamKey::LogoFileName,
                          EnConfigParamKey::EmailAddress})
                        validateParamNotAllowedInCommandline(key, mode);
                    break;
                case NVXLMode::Signup:
                    for (EnConfigParamKey key :
                         {EnConfigParamKey::DestinationPhoneNo, EnConfigParamKey::MsgTextContent,
                          EnConfigParamKey::MsgCategory, EnConfigParamKey::DivisionName})
                        validateParamNotAllowedInCommandline(key, mode);
                    break;
                case NVXLMode::Help:
                    // Counts distinct keys, not values: one key given twice still counts as 1 and
                    // passes, while help plus one other key makes 2 and throws.
                    if (gEntries.size() > 1)
                        throw NVXLParsingError(
                            "Help must not be accompanied by any other parameter");
                    break;
            }
            // Runs after the mode's own rules, so a forbidden parameter is reported before a
            // verbose and quiet conflict.
            validateVerboseVsQuiet();
            break;
        case EnBlockType::ConfigFile:
            // The path of the configuration file has to be known before the file is read, so the
            // file cannot name it.
            validateParamNotAllowedInConfigFile(EnConfigParamKey::ConfigFile);
            validateVerboseVsQuiet();
            break;
        // Defaults are not checked; loadDefaults itself sets ConfigFile, which the rule for
        // configuration files would reject.
        case EnBlockType::Defaults:
            break;
    }
}

}  // namespace norvane::commandline
