// The translation file cleaner: turns a raw translation text, whose text lines may carry "+"
// and quote characters around each piece, into a clean vlang file (an empty line before every
// id line; text lines without that punctuation). It never overwrites anything: the output is
// created exclusively and never through a symbolic link.
//
// Command line: VLanguageTranslatorFileCleaner INPUT OUTPUT. Single-threaded.
#pragma once

#include "commons/StringList.h"

#include <string>

namespace qorvel::fw::vlanguage {

class VLanguageTranslatorFileCleaner {
public:
    static int main(int argc, char** argv);
    // True only when the output file was written.
    [[nodiscard]] static bool cleanFile(const std::string& inputPath,
                                        const std::string& outputPath);
    [[nodiscard]] static commons::StringList cleanSL(const commons::StringList& lines);

private:
    static std::string cleanSingleLine(const std::string& line);
    // Creates the file (O_CREAT|O_EXCL|O_NOFOLLOW) and writes every line ended by "\n" in the
    // default character set; false with the reason in error.
    static bool saveExclusive(const commons::StringList& lines, const std::string& path,
                              std::string& error, bool& existed);
};

}  // namespace qorvel::fw::vlanguage
