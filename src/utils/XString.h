#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::utils {

// Splits a line into words: runs without white space or quote marks, and passages in double or
// single quotes (kept together, blanks included). White space: blank, TAB, LF, VT, FF, CR.
class XString {
public:
    XString() = default;

    // Every word as found, quote marks included.
    static std::vector<std::string> ExtractQuotedStringsList(std::string_view text);
    static std::vector<std::string> ExtractQuotedStringsArray(std::string_view text);
    // Every word, a quoted one without its two quote marks.
    static std::vector<std::string> ExtractUnQuotedStringsList(std::string_view text);
    static std::vector<std::string> ExtractUnQuotedStringsArray(std::string_view text);
};

}  // namespace norvane::utils
