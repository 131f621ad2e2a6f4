// Decoder of application/x-www-form-urlencoded text (query strings and form bodies) that keeps
// the order of the fields. "+" is a blank, "%XX" a byte; a "%" without two hex digits stays as
// it is; the decoded bytes are read as UTF-8, malformed sequences giving U+FFFD. A field
// without "=" has the empty value; empty fields ("a=1&&b=2") are skipped.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvel::fw {

using fwFormField = std::pair<std::string, std::string>;

class fwOrderedFormParser {
public:
    // Appends the fields of text to out, in order.
    static void parse(std::string_view text, std::vector<fwFormField>& out);
    // One name or value.
    [[nodiscard]] static std::string decodeComponent(std::string_view text);
};

}  // namespace qorvel::fw
