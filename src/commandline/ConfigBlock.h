#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandline/EnConfigParamKey.h"
#include "commandline/NVXLMode.h"

namespace norvane::commandline {

// One parameter layer: each present parameter has a non-empty list of values in the order they
// were added.
class ConfigBlock {
public:
    using Values = std::vector<std::string>;

    // Adds the value at the end of the key's list.
    void appendEntry(EnConfigParamKey key, std::string_view value);
    // Appends "dump of data:" and one line per key: "   '<long name>'   '[v1, v2]'".
    void debugDump(std::string& builder) const;
    // The key's list, or nullopt.
    std::optional<Values> getValuesForKey(EnConfigParamKey key) const;
    // The key's list, or nullptr; valid until the layer changes.
    const Values* findValues(EnConfigParamKey key) const;
    bool hasKey(EnConfigParamKey key) const { return findValues(key) != nullptr; }
    std::size_t keyCount() const { return gEntries.size(); }
    // Drops every entry.
    void clear() { gEntries.clear(); }

    // category "alert", config and identityfile below the per-user application directory. Throws
    // the home-directory failure when no home directory is known.
    void loadDefaults();
    // Fills the layer from command-line arguments; throws NVXLParsingError.
    void loadFromCommandline(const std::vector<std::string>& args);
    // Fills the layer from a configuration file; false when the file cannot be opened.
    bool loadFromFile(const std::string& path);
    // Replaces the key's list by the single value.
    void setEntry(EnConfigParamKey key, std::string_view value);
    // Structural checks of this layer for the mode; throws NVXLParsingError.
    void validateEntries(EnBlockType blockType, NVXLMode mode) const;

private:
    void validateParamNotAllowedInCommandline(EnConfigParamKey key, NVXLMode mode) const;
    void validateParamNotAllowedInConfigFile(EnConfigParamKey key) const;
    void validateVerboseVsQuiet() const;

    std::map<EnConfigParamKey::Value, Values> gEntries;
};

}  // namespace norvane::commandline
