#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commandline/ConfigBlock.h"
#include "commons/ByRefInt.h"

namespace norvane::commandline {

using qorvel::commons::ByRefInt;

// The command-line grammar and the configuration-file reader. The grammar keeps the index of the
// current argument in a ByRefInt that the form handlers advance when they take the next argument
// as a value.
class NVXSettingsComn {
public:
    NVXSettingsComn() = delete;

    // Splits a text at single delimiter characters: each delimiter is a token of its own and
    // every maximal run of other characters is one token.
    class Tokenizer {
    public:
        Tokenizer(std::string_view text, std::string_view delimiters)
            : gText(text), gDelimiters(delimiters) {}
        bool hasMoreTokens() const { return gPos < gText.size(); }
        // The next token; the empty view when none is left.
        std::string_view nextToken();
        bool isDelimiter(std::string_view token) const {
            return token.size() == 1 && gDelimiters.find(token[0]) != std::string_view::npos;
        }

    private:
        std::string_view gText;
        std::string_view gDelimiters;
        std::size_t gPos = 0;
    };

    // Long-form delimiters "-= /" on Windows, "-= " elsewhere; short form "- /" and "- ".
    static std::string_view longFormDelimiters();
    static std::string_view shortFormDelimiters();

    // Appends one entry per parameter occurrence, in argument order; throws NVXLParsingError.
    static void loadFromCommandline(ConfigBlock& block, const std::vector<std::string>& args);
    static void processOneDoubleDashParam(ConfigBlock& block, const std::vector<std::string>& args,
                                          ByRefInt& index);
    static void processOneSingleDashParam(ConfigBlock& block, const std::vector<std::string>& args,
                                          ByRefInt& index);
    static void processStringParamWithValue(ConfigBlock& block, std::string_view name,
                                            std::string_view value);
    static void processCharParamsWithValue(ConfigBlock& block, std::string_view letters,
                                           std::string_view value);
    static std::string readAllTokensTillEnd(Tokenizer& tokenizer);

    // Reads a properties file into the layer; false when it cannot be opened. A read failure
    // throws qorvel::commons::FileIOError; a malformed escape, a path that is no regular file
    // (a FIFO would block, a device never end) and a file beyond kMaxConfigFileBytes throw
    // NVXLParsingError.
    static bool loadFromFile(ConfigBlock& block, const std::string& path);
    // Far above any real configuration file; bounds what a wrong path can make the run read.
    static constexpr size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
    // Appends each entry; keys must be long names, and neither a mode nor help.
    static void loadFromProperties(ConfigBlock& block,
                                   const std::vector<std::pair<std::string, std::string>>& entries);

private:
    // The value of a parameter given without "=": the next argument unless it starts an option.
    static std::string takeValueFromNextArgument(const std::vector<std::string>& args,
                                                 ByRefInt& index);
};

}  // namespace norvane::commandline
