/*
 * Turns command-line arguments and properties files into entries of a ConfigBlock. The command
 * line is walked with a shared index, which a parameter moves forward when it takes the next
 * argument as its value, so that the loop does not read the value as a parameter. Long names and
 * file keys are looked up as strings, short forms letter by letter, and both end in appendEntry.
 * An unknown name throws NVXLParsingError, with the entries before it already appended.
 */
#include "commandline/NVXSettingsComn.h"

#include "commandline/NVXLComn.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLStaticSettings.h"
#include "commons/PropertiesCodec.h"
#include "commons/qorvelComn.h"

namespace norvane::commandline {

namespace {

std::string debugNameLine(std::string_view name, std::string_view value) {
    std::string line = "DEBUG:NAME: '";
    line += name;
    line += "'     '";
    line += value;
    line += "'";
    return line;
}

// substr clips to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// A delimiter comes back as a token of its own, other text as a run up to the next delimiter. With
// "-= " as delimiters, "--host=a" gives "-", "-", "host", "=", "a", and after the end the result
// is an empty view. The views point into the tokenized text, which must outlive them.
std::string_view NVXSettingsComn::Tokenizer::nextToken() {
    if (gPos >= gText.size())
        return {};
    const std::size_t start = gPos;
    if (gDelimiters.find(gText[gPos]) != std::string_view::npos) {
        ++gPos;
    } else {
        while (gPos < gText.size() && gDelimiters.find(gText[gPos]) == std::string_view::npos)
            ++gPos;
    }
    return gText.substr(start, gPos - start);
}

std::string_view NVXSettingsComn::longFormDelimiters() {
    return NVXLStaticSettings::WINDOWSVERSION() ? "-= /" : "-= ";
}

// Has no "=", since a short form takes its value from the next argument: "-f=x" is read as the
// three letters "f", "=" and "x".
std::string_view NVXSettingsComn::shortFormDelimiters() {
    return NVXLStaticSettings::WINDOWSVERSION() ? "- /" : "- ";
}

// Delimiters are tokens too, so joining them restores the value unchanged: the rest of
// "--host=a-b=c" becomes "a-b=c" again.
std::string NVXSettingsComn::readAllTokensTillEnd(Tokenizer& tokenizer) {
    std::string all;
    while (tokenizer.hasMoreTokens())
        all += tokenizer.nextToken();
    return all;
}

void NVXSettingsComn::loadFromCommandline(ConfigBlock& block,
                                          const std::vector<std::string>& args) {
    const bool windows = NVXLStaticSettings::WINDOWSVERSION();
    ByRefInt index;
    for (index.value = 0; static_cast<std::size_t>(index.value) < args.size(); ++index.value) {
        const std::string& arg = args[static_cast<std::size_t>(index.value)];
        if (arg.empty()) {
            NVXLComn::deb("Found a blank parameter. Ignoring");
        } else if (startsWith(arg, "--")) {
            // Tested before the single dash, whose test a double dash would also pass.
            processOneDoubleDashParam(block, args, index);
        } else if (startsWith(arg, "-") || (windows && startsWith(arg, "/"))) {
            processOneSingleDashParam(block, args, index);
        } else {
            throw NVXLParsingError("Unknown parameter " + arg);
        }
    }
}

// Moves index only when it takes the argument. After "-p", a following "-5" is left to be read as
// a parameter and the value is empty, so a long parameter needs the form "--name=-5" for such a
// value. An empty argument is taken as an empty value.
std::string NVXSettingsComn::takeValueFromNextArgument(const std::vector<std::string>& args,
                                                       ByRefInt& index) {
    const std::size_t nextIndex = static_cast<std::size_t>(index.value) + 1;
    if (nextIndex >= args.size())
        return std::string();
    const std::string& next = args[nextIndex];
    if (startsWith(next, "-"))
        return std::string();
    if (NVXLStaticSettings::WINDOWSVERSION() && startsWith(next, "/"))
        return std::string();
    ++index.value;
    return next;
}

void NVXSettingsComn::processOneDoubleDashParam(ConfigBlock& block,
                                                const std::vector<std::string>& args,
                                                ByRefInt& index) {
    const std::string& arg = args[static_cast<std::size_t>(index.value)];
    Tokenizer tokens(arg, longFormDelimiters());
    // Skips the two leading dashes, each a separate token; "--" alone has nothing left and is
    // refused.
    tokens.nextToken();
    tokens.nextToken();
    if (!tokens.hasMoreTokens())
        throw NVXLParsingError("Invalid parameter '" + arg + "'");
    const std::string name(tokens.nextToken());
    // A delimiter in place of the name, as the third dash in "---x", is refused.
    if (tokens.isDelimiter(name))
        throw NVXLParsingError("Invalid param " + name);
    std::string value;
    if (tokens.hasMoreTokens()) {
        const std::string_view separator = tokens.nextToken();
        if (separator == " ")
            throw NVXLParsingError("Space is not valid in a parameter - is your quoting right?");
        // A dash inside a name also ends here: "--my-key=1" gives "my" and then "-", so long names
        // cannot contain one.
        if (separator != "=")
            throw NVXLParsingError("Parameter and values should be separated by spaces or equals");
        // "--name=" leaves no tokens and gives an empty value without touching the next argument.
        value = readAllTokensTillEnd(tokens);
    } else {
        value = takeValueFromNextArgument(args, index);
    }
    processStringParamWithValue(block, name, value);
}

void NVXSettingsComn::processOneSingleDashParam(ConfigBlock& block,
                                                const std::vector<std::string>& args,
                                                ByRefInt& index) {
    const std::string& arg = args[static_cast<std::size_t>(index.value)];
    Tokenizer tokens(arg, shortFormDelimiters());
    tokens.nextToken();
    if (!tokens.hasMoreTokens())
        throw NVXLParsingError("Invalid parameter '" + arg + "'");
    const std::string letters(tokens.nextToken());
    if (tokens.isDelimiter(letters))
        throw NVXLParsingError("Invalid param " + letters);
    // The letters must be the whole rest of the argument: "-ab-c" fails on the second dash.
    if (tokens.hasMoreTokens())
        throw NVXLParsingError("Invalid param '" + std::string(tokens.nextToken()) + "'");
    const std::string value = takeValueFromNextArgument(args, index);
    processCharParamsWithValue(block, letters, value);
}

void NVXSettingsComn::processStringParamWithValue(ConfigBlock& block, std::string_view name,
                                                  std::string_view value) {
    const auto key = EnConfigParamKey::getEntryForStringSpecifier(name);
    if (!key)
        throw NVXLParsingError("Invalid parameter " + std::string(name));
    NVXLComn::deb(debugNameLine(name, value));
    block.appendEntry(*key, value);
}

// Only the last letter gets the value: "-abc" followed by "v" appends a and b with empty values
// and c with "v". Letters are stepped over as UTF-8 characters, so one of several bytes is looked
// up whole.
void NVXSettingsComn::processCharParamsWithValue(ConfigBlock& block, std::string_view letters,
                                                 std::string_view value) {
    for (std::size_t pos = 0; pos < letters.size();) {
        const std::size_t start = pos;
        qorvel::commons::qorvelComn::utf8Next(letters, pos);
        const std::string_view letter = letters.substr(start, pos - start);
        const auto key = EnConfigParamKey::getEntryForCharSpecifier(letter);
        if (!key)
            throw NVXLParsingError("Invalid parameter " + std::string(letter));
        const std::string_view letterValue = pos < letters.size() ? std::string_view() : value;
        NVXLComn::deb(debugNameLine(letter, letterValue));
        block.appendEntry(*key, letterValue);
    }
}

// A missing file returns false with the block untouched, leaving the caller to decide whether that
// matters. The file is parsed in full before anything is appended, so a malformed one adds
// nothing, whereas an unknown key throws after the entries ahead of it were added.
bool NVXSettingsComn::loadFromFile(ConfigBlock& block, const std::string& path) {
    using qorvel::commons::PropertiesCodec;
    PropertiesCodec::Entries entries;
    try {
        entries = PropertiesCodec::loadRegularFile(path, kMaxConfigFileBytes);
    } catch (const qorvel::commons::FileNotFoundError&) {
        NVXLComn::deb("File " + path + " not found");
        return false;
    } catch (const qorvel::commons::NotARegularFileError&) {
        throw NVXLParsingError("Config file '" + path + "' is not a regular file",
                               std::current_exception());
    } catch (const qorvel::commons::FileTooLargeError&) {
        // The size in the text is written out by hand and has to change together with
        // kMaxConfigFileBytes.
        throw NVXLParsingError("Config file '" + path + "' is larger than 16 MiB",
                               std::current_exception());
    } catch (const qorvel::commons::PropertiesFormatError& e) {
        throw NVXLParsingError("Config file '" + path + "' is malformed: " + e.what(),
                               std::current_exception());
    }
    loadFromProperties(block, entries);
    return true;
}

void NVXSettingsComn::loadFromProperties(
    ConfigBlock& block, const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [rawKey, value] : entries) {
        // Blanks around the key are dropped before the lookup; the value is appended as it came.
        const std::string key = qorvel::commons::qorvelComn::trim(rawKey);
        const auto param = EnConfigParamKey::getEntryForStringSpecifier(key);
        // A mode key is kept like any other: the mode is chosen from the command line only.
        if (!param)
            throw NVXLParsingError("Invalid parameter " + key);
        NVXLComn::deb(debugNameLine(key, value));
        block.appendEntry(*param, value);
    }
}

}  // namespace norvane::commandline
