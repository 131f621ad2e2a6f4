#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commandline/ConfigBlock.h"
#include "commandline/EnConfigParamKey.h"
#include "commandline/NVXLMode.h"

namespace norvane::commandline {

// The three parameter layers: command line (or the host's layer), configuration file, defaults.
// A lookup answers with the whole list of the first layer that has the key.
class ConfigBlockStack {
public:
    using Values = ConfigBlock::Values;

    // Builds the defaults layer; throws the home-directory failure when no home is known.
    ConfigBlockStack();

    // nullopt when no layer has the key; NVXLParsingError "Multiple values found for <long name>"
    // when the answering list has more than one value.
    std::optional<std::string> getOnlyValueForKey(EnConfigParamKey key) const;
    std::optional<std::string> getOnlyValueForKey(EnConfigParamKey key,
                                                  ByRefEnBlockType& blockType) const;
    // The list of the first layer that has the key; blockType names that layer and is left
    // unchanged when none has it.
    std::optional<Values> getValuesForKey(EnConfigParamKey key) const;
    std::optional<Values> getValuesForKey(EnConfigParamKey key, ByRefEnBlockType& blockType) const;

    // Reads the configuration file named by "config"; a missing file given explicitly fails.
    void loadConfigFile();
    // Sets the console threshold from the verbose and quiet switches.
    void loadVerbosityParam();
    // The command-line layer := a new layer filled from the arguments; returns true.
    bool parseCommandLine(const std::vector<std::string>& args);
    void setBlockAsCommandLineBlock(std::shared_ptr<ConfigBlock> block);
    // Checks structure and values; returns the mode taken from the command-line layer.
    NVXLMode validateParamsAndSettings();

    const std::shared_ptr<ConfigBlock>& getCommandLineBlock() const { return gCommandLineBlock; }
    const std::shared_ptr<ConfigBlock>& getConfigFileBlock() const { return gConfigFileBlock; }
    const std::shared_ptr<ConfigBlock>& getDefaultBlock() const { return gDefaultBlock; }

private:
    static bool IsStringValidAsEmailAddress(const std::string& text);
    void stackLevelValidateParamCompulsary(EnConfigParamKey key) const;
    static void updateVerbosityValue(const ConfigBlock& block, int& verbosity);
    void validateValues() const;
    std::optional<std::string> validateValue_BlankNotAllowed(EnConfigParamKey key,
                                                             bool maxOne) const;
    void validateValue_MaxOneValue(EnConfigParamKey key) const;
    static void validateValue_MaxOneValue(EnConfigParamKey key, const Values* values);
    void validateValue_ShouldBeBlank(EnConfigParamKey key, bool maxOne) const;
    // The same checks on one layer's list (nullptr: the layer lacks the key).
    static void validateValue_ShouldBeBlank(EnConfigParamKey key, const Values* values,
                                            bool maxOne);
    const Values* findValues(EnConfigParamKey key, ByRefEnBlockType* blockType) const;

    std::shared_ptr<ConfigBlock> gCommandLineBlock;
    std::shared_ptr<ConfigBlock> gConfigFileBlock;
    std::shared_ptr<ConfigBlock> gDefaultBlock;
};

}  // namespace norvane::commandline
