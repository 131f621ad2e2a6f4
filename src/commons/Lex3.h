// Tokenizer with a push-back stack and characters to ignore. getToken returns pushed-back
// tokens first (last pushed first), then the text's tokens, skipping one-character tokens that
// are ignored characters; "" at the end. The inherited StringTokenizer operations read the
// text only and do not see pushed-back tokens.
#pragma once

#include "commons/StringList.h"
#include "commons/StringTokenizer.h"

#include <optional>
#include <string>

namespace qorvel::commons {

class Lex3 : public StringTokenizer {
public:
    // Delimiters blank, tab, LF, CR and form feed, not returned. An absent text throws
    // std::invalid_argument (as do the other constructors).
    explicit Lex3(const std::optional<std::string>& text);
    Lex3(const std::optional<std::string>& text, const std::optional<std::string>& delimiters,
         bool returnDelimiters);
    // Delimiters are the delimiters followed by the ignored characters (absent counts as
    // empty); delimiters are returned, the ignored ones dropped by getToken.
    Lex3(const std::optional<std::string>& text, const std::optional<std::string>& delimiters,
         const std::optional<std::string>& ignoredChars);
    Lex3(const std::optional<std::string>& text, const std::optional<std::string>& delimiters,
         const char* ignoredChars)
        : Lex3(text, delimiters,
               ignoredChars ? std::optional<std::string>(ignoredChars) : std::nullopt) {}

    virtual std::string getToken();
    // An absent token is pushed as "".
    virtual void returnToken(const std::optional<std::string>& token);

private:
    bool IsAnIgnoredChar(const std::string& token) const;

    StringList gReturnedTokensSL;
    std::optional<std::string> gIgnoredChars;
};

}  // namespace qorvel::commons
