/*
 * Puts a push-back stack and a filter for ignored characters in front of StringTokenizer.
 * returnToken appends to gReturnedTokensSL and getToken takes from its end, reading on in the text
 * when that list is empty. Pushed-back tokens skip the filter, so an ignored character pushed back
 * is returned.
 */
#include "commons/Lex3.h"

#include "commons/qorvelComn_Strings.h"

#include <stdexcept>

namespace qorvel::commons {

namespace {
std::string required(const std::optional<std::string>& text) {
    if (!text)
        throw std::invalid_argument("Lex3 was given a null text");
    return *text;
}
}  // namespace

Lex3::Lex3(const std::optional<std::string>& text) : StringTokenizer(required(text)) {}

Lex3::Lex3(const std::optional<std::string>& text, const std::optional<std::string>& delimiters,
           bool returnDelimiters)
    : StringTokenizer(required(text), delimiters.value_or(""), returnDelimiters) {}

// Ignored characters join the delimiters and delimiters are returned, so each one arrives as a
// token of its own that getToken can recognise and drop.
Lex3::Lex3(const std::optional<std::string>& text, const std::optional<std::string>& delimiters,
           const std::optional<std::string>& ignoredChars)
    : StringTokenizer(required(text), delimiters.value_or("") + ignoredChars.value_or(""), true),
      gIgnoredChars(ignoredChars) {}

bool Lex3::IsAnIgnoredChar(const std::string& token) const {
    if (!gIgnoredChars || token.empty())
        return false;
    size_t pos = 0;
    char32_t c = qorvelComn::utf8Next(token, pos);
    // A token longer than one character is never ignored: for "ab" pos is 1 after the first
    // character while the size is 2.
    if (pos != token.size())
        return false;
    std::string_view ignored = *gIgnoredChars;
    for (size_t p = 0; p < ignored.size();) {
        if (qorvelComn::utf8Next(ignored, p) == c)
            return true;
    }
    return false;
}

std::string Lex3::getToken() {
    int32_t n = gReturnedTokensSL.count();
    if (n > 0) {
        std::string t = gReturnedTokensSL.item(n - 1);
        gReturnedTokensSL.remove(n - 1);
        return t;
    }
    if (!hasMoreTokens())
        return std::string();
    std::string token = nextToken();
    while (IsAnIgnoredChar(token) && hasMoreTokens())
        token = nextToken();
    // The loop also stops when the text runs out, possibly with an ignored character in hand; that
    // counts as the end.
    if (IsAnIgnoredChar(token))
        return std::string();
    return token;
}

void Lex3::returnToken(const std::optional<std::string>& token) {
    gReturnedTokensSL.add(token.value_or(""));
}

}  // namespace qorvel::commons
