/*
 * Stacks three parameter layers and answers a lookup from the highest one that has the key,
 * without merging lists across layers. The defaults exist from construction; the command-line
 * layer must be set before the file layer is loaded, because the file's path is itself looked up
 * through the stack. Validation then takes the mode from the command line and checks entries and
 * values, and the verbosity step turns switch counts into the shared console threshold. The public
 * lookups and the file loading share one private search, whose layer order sets the precedence.
 */
#include "commandline/ConfigBlockStack.h"

#include <stdexcept>

#include <re2/re2.h>

#include "commandline/NVXLComn.h"
#include "commandline/NVXLParsingError.h"
#include "commons/qorvelComn.h"

namespace norvane::commandline {

using K = EnConfigParamKey;

ConfigBlockStack::ConfigBlockStack() : gDefaultBlock(std::make_shared<ConfigBlock>()) {
    // Loaded here so the defaults layer is always present; validateParamsAndSettings dereferences
    // it without a null check.
    gDefaultBlock->loadDefaults();
}

// Passes on the pointer the layer gave, so callers read or copy the list before that layer is
// replaced. A non-null but empty list counts as found and hides the lower layers.
const ConfigBlockStack::Values* ConfigBlockStack::findValues(EnConfigParamKey key,
                                                             ByRefEnBlockType* blockType) const {
    // Array order is the precedence: with a key in both the file and the defaults, the file's list
    // wins whole.
    const std::pair<const ConfigBlock*, EnBlockType> layers[] = {
        {gCommandLineBlock.get(), EnBlockType::CommandLine},
        {gConfigFileBlock.get(), EnBlockType::ConfigFile},
        {gDefaultBlock.get(), EnBlockType::Defaults},
    };
    for (const auto& [layer, type] : layers) {
        if (!layer)
            continue;
        if (const Values* values = layer->findValues(key)) {
            if (blockType)
                blockType->value = type;
            return values;
        }
    }
    return nullptr;
}

std::optional<ConfigBlockStack::Values> ConfigBlockStack::getValuesForKey(
    EnConfigParamKey key, ByRefEnBlockType& blockType) const {
    const Values* values = findValues(key, &blockType);
    if (!values)
        return std::nullopt;
    return *values;
}

std::optional<ConfigBlockStack::Values> ConfigBlockStack::getValuesForKey(
    EnConfigParamKey key) const {
    ByRefEnBlockType blockType;
    return getValuesForKey(key, blockType);
}

std::optional<std::string> ConfigBlockStack::getOnlyValueForKey(EnConfigParamKey key,
                                                                ByRefEnBlockType& blockType) const {
    const Values* values = findValues(key, &blockType);
    if (!values)
        return std::nullopt;
    if (values->size() > 1)
        throw NVXLParsingError("Multiple values found for " + key.getStringSpecifier());
    // A present key without values gives an empty string, which keeps it distinct from nullopt for
    // an absent key.
    if (values->empty())
        return std::string();
    return values->front();
}

std::optional<std::string> ConfigBlockStack::getOnlyValueForKey(EnConfigParamKey key) const {
    ByRefEnBlockType blockType;
    return getOnlyValueForKey(key, blockType);
}

bool ConfigBlockStack::parseCommandLine(const std::vector<std::string>& args) {
    auto block = std::make_shared<ConfigBlock>();
    // Installed before it is filled: if loading throws, this new block has already replaced the
    // previous command-line layer.
    gCommandLineBlock = block;
    block->loadFromCommandline(args);
    NVXLComn::deb("From cl");
    std::string dump;
    block->debugDump(dump);
    NVXLComn::deb(dump);
    return true;
}

// A null block removes the layer: lookups then skip it, and validateParamsAndSettings refuses to
// run.
void ConfigBlockStack::setBlockAsCommandLineBlock(std::shared_ptr<ConfigBlock> block) {
    gCommandLineBlock = std::move(block);
}

void ConfigBlockStack::loadConfigFile() {
    ByRefEnBlockType source;
    // The source layer is kept because it decides below whether a missing file is an error.
    const Values* values = findValues(K::ConfigFile, &source);
    if (!values)
        throw std::logic_error("Internal error - cannot find defaults");
    if (values->empty())
        throw std::logic_error("Could not find default config location");
    if (values->size() > 1)
        throw NVXLParsingError("Parameter 'config' cannot be specified more than once");
    const std::string path = values->front();
    if (path.empty())
        return;
    auto block = std::make_shared<ConfigBlock>();
    if (!block->loadFromFile(path)) {
        // Drops the layer of an earlier load so its values do not linger. A missing file is an
        // error only if the command line named it; a path from another layer may point at nothing.
        gConfigFileBlock.reset();
        if (source.value == EnBlockType::CommandLine)
            throw NVXLParsingError("Config file '" + path + "' is not present");
        return;
    }
    gConfigFileBlock = block;
    std::string dump = "From file\n";
    block->debugDump(dump);
    NVXLComn::deb(dump);
}

// Checks presence in any layer, not content; blank values are refused later by validateValues.
void ConfigBlockStack::stackLevelValidateParamCompulsary(EnConfigParamKey key) const {
    if (!findValues(key, nullptr))
        throw NVXLParsingError("Parameter " + key.getStringSpecifier() + " is compulsary");
}

// The order of steps decides which error is reported first: mode conflicts, then missing
// compulsory parameters, then each layer's entries, then values.
NVXLMode ConfigBlockStack::validateParamsAndSettings() {
    if (!gCommandLineBlock)
        throw std::logic_error("Commandline block was not loaded.");
    // The mode is read from this layer alone, while compulsory parameters may come from any layer.
    // With -s here and dest, content and division in the file, the compulsory checks pass.
    const ConfigBlock& cl = *gCommandLineBlock;
    NVXLMode mode;
    if (cl.hasKey(K::Help)) {
        if (cl.hasKey(K::SendMessage) || cl.hasKey(K::Signup))
            throw NVXLParsingError("Help must not be accompanied by any other keyword");
        mode = NVXLMode::Help;
    } else if (cl.hasKey(K::Signup)) {
        if (cl.hasKey(K::SendMessage))
            throw NVXLParsingError(
                "Command cannot operate in two modes(signup and sendmessage) simultaneously ");
        mode = NVXLMode::Signup;
        for (K key : {K::Nickname, K::LogoFileName, K::EmailAddress})
            stackLevelValidateParamCompulsary(key);
    } else {
        if (!cl.hasKey(K::SendMessage))
            throw NVXLParsingError("Missing keyword : SendMessage ,Signup or Help");
        mode = NVXLMode::SendMsg;
        for (K key : {K::DestinationPhoneNo, K::MsgTextContent, K::DivisionName})
            stackLevelValidateParamCompulsary(key);
    }
    cl.validateEntries(EnBlockType::CommandLine, mode);
    if (gConfigFileBlock)
        gConfigFileBlock->validateEntries(EnBlockType::ConfigFile, mode);
    gDefaultBlock->validateEntries(EnBlockType::Defaults, mode);
    validateValues();
    return mode;
}

// Returns the last value for further checks; with maxOne it is the single one. An absent key or an
// empty list gives nullopt, so callers skip those checks.
std::optional<std::string> ConfigBlockStack::validateValue_BlankNotAllowed(EnConfigParamKey key,
                                                                           bool maxOne) const {
    const Values* values = findValues(key, nullptr);
    if (!values)
        return std::nullopt;
    if (maxOne)
        validateValue_MaxOneValue(key);
    for (const std::string& v : *values)
        if (v.empty())
            throw NVXLParsingError(key.getStringSpecifier() + " cannot be blank");
    if (values->empty())
        return std::nullopt;
    return values->back();
}

void ConfigBlockStack::validateValue_MaxOneValue(EnConfigParamKey key) const {
    validateValue_MaxOneValue(key, findValues(key, nullptr));
}

void ConfigBlockStack::validateValue_MaxOneValue(EnConfigParamKey key, const Values* values) {
    if (values && values->size() > 1)
        throw NVXLParsingError("Parameter " + key.getStringSpecifier() +
                               " cannot be specified twice");
}

void ConfigBlockStack::validateValue_ShouldBeBlank(EnConfigParamKey key, bool maxOne) const {
    validateValue_ShouldBeBlank(key, findValues(key, nullptr), maxOne);
}

void ConfigBlockStack::validateValue_ShouldBeBlank(EnConfigParamKey key, const Values* values,
                                                   bool maxOne) {
    if (!values)
        return;
    if (maxOne)
        validateValue_MaxOneValue(key, values);
    for (const std::string& v : *values)
        if (!v.empty())
            throw NVXLParsingError(key.getStringSpecifier() + " cannot have a value");
}

bool ConfigBlockStack::IsStringValidAsEmailAddress(const std::string& text) {
    // Static, so the pattern is compiled once. After the @ comes either a bracketed group of four
    // dotted numbers or dotted labels ending in at least two letters, so a bare host name such as
    // localhost fails.
    static const RE2 kPattern(
        R"(^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@((\[[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\])|(([a-zA-Z\-0-9]+\.)+[a-zA-Z]{2,}))$)");
    return RE2::FullMatch(text, kPattern);
}

// Apart from the mode keys at the end, this checks the list that wins the lookup; a value hidden
// by a higher layer is not examined here.
void ConfigBlockStack::validateValues() const {
    if (const Values* dests = findValues(K::DestinationPhoneNo, nullptr)) {
        // The whole list is searched for blanks first: {"12a", ""} reports the blank, not the bad
        // number. K(...) builds a key object because a bare enumerator has no getStringSpecifier.
        for (const std::string& v : *dests)
            if (v.empty())
                throw NVXLParsingError(K(K::DestinationPhoneNo).getStringSpecifier() +
                                       " cannot be blank");
        for (const std::string& v : *dests)
            for (char c : v)
                if (!qorvel::commons::qorvelComn::IsCharNumeric(static_cast<unsigned char>(c)))
                    throw NVXLParsingError("The number '" + v + "' is not a valid phone number.");
    }
    validateValue_BlankNotAllowed(K::MsgTextContent, true);
    if (const auto category = validateValue_BlankNotAllowed(K::MsgCategory, true)) {
        try {
            // The numeric code is discarded: the call matters only for its exception, whose text
            // is replaced.
            NVXLComn::convertCategoryValueToInt(*category);
        } catch (const NVXLParsingError&) {
            throw NVXLParsingError("'" + *category + "' is not a valid category");
        }
    }
    for (K key : {K::DivisionName, K::Nickname, K::LogoFileName})
        validateValue_BlankNotAllowed(key, true);
    if (const auto email = validateValue_BlankNotAllowed(K::EmailAddress, true)) {
        if (!IsStringValidAsEmailAddress(*email))
            throw NVXLParsingError("The EmailAddress '" + *email +
                                   "' is not a valid email address.");
    }
    for (K key : {K::ConfigFile, K::SignupFile})
        validateValue_BlankNotAllowed(key, true);
    validateValue_MaxOneValue(K::ServerAddress);
    // Repeats are allowed, since loadVerbosityParam counts them, but a value is not.
    for (K key : {K::Verbose, K::Quiet})
        validateValue_ShouldBeBlank(key, false);
    // The mode keys are switches wherever they are written: checked in each layer, not only in
    // the first that has them, so a value in the file is refused whatever the command line says.
    for (K key : {K::SendMessage, K::Signup, K::Help})
        for (const ConfigBlock* layer : {gCommandLineBlock.get(), gConfigFileBlock.get()})
            if (layer)
                validateValue_ShouldBeBlank(key, layer->findValues(key), true);
}

// The layer's count replaces the running value instead of adding to it, and a layer with neither
// switch leaves it alone. Quiet is applied last, so verbose twice and quiet once in one layer
// gives -1.
void ConfigBlockStack::updateVerbosityValue(const ConfigBlock& block, int& verbosity) {
    if (const Values* v = block.findValues(K::Verbose))
        verbosity = static_cast<int>(v->size());
    if (const Values* q = block.findValues(K::Quiet))
        verbosity = -static_cast<int>(q->size());
}

// Applies the layers from lowest to highest precedence, the reverse of findValues, because the
// last write wins. Verbose twice in the file and quiet once on the command line go to 2, then -1,
// which gives BriefSummary. Layers set after this call have no effect on the threshold.
void ConfigBlockStack::loadVerbosityParam() {
    int n = 0;
    if (gDefaultBlock)
        updateVerbosityValue(*gDefaultBlock, n);
    if (gConfigFileBlock)
        updateVerbosityValue(*gConfigFileBlock, n);
    if (gCommandLineBlock)
        updateVerbosityValue(*gCommandLineBlock, n);
    // Zero keeps this level; counts beyond two act like two in either direction.
    EnMessageLevel level = EnMessageLevel::DetailedSummary;
    if (n == 1)
        level = EnMessageLevel::Info;
    else if (n >= 2)
        level = EnMessageLevel::Debug;
    else if (n == -1)
        level = EnMessageLevel::BriefSummary;
    else if (n <= -2)
        level = EnMessageLevel::Nothing;
    NVXLComn::gCurrentErrorLevel.store(level);
}

}  // namespace norvane::commandline
