/*
 * Splits a UTF-8 text into tokens on demand, with gPos as the byte position of the next read.
 * skipDelimiters and scanToken compute positions without changing the object, so hasMoreTokens and
 * countTokens only look ahead, while nextToken moves gPos.
 */
#include "commons/StringTokenizer.h"

#include "commons/qorvelComn_Strings.h"

namespace qorvel::commons {

StringTokenizer::StringTokenizer(std::string text, std::string_view delimiters,
                                 bool returnDelimiters)
    : gText(std::move(text)), gReturnDelimiters(returnDelimiters) {
    setDelimiters(delimiters);
}

void StringTokenizer::setDelimiters(std::string_view delimiters) {
    gDelimiters.clear();
    for (size_t p = 0; p < delimiters.size();)
        gDelimiters.push_back(qorvelComn::utf8Next(delimiters, p));
}

size_t StringTokenizer::skipDelimiters(size_t pos) const {
    if (gReturnDelimiters)
        return pos;
    while (pos < gText.size()) {
        size_t next = pos;
        if (!isDelimiter(qorvelComn::utf8Next(gText, next)))
            break;
        pos = next;
    }
    return pos;
}

size_t StringTokenizer::scanToken(size_t pos) const {
    size_t start = pos;
    while (pos < gText.size()) {
        size_t next = pos;
        if (isDelimiter(qorvelComn::utf8Next(gText, next)))
            break;
        pos = next;
    }
    // A delimiter at the start becomes a token of its own, taken as a whole character. Without
    // this step the position would stand still and countTokens would never end.
    if (gReturnDelimiters && pos == start && pos < gText.size())
        qorvelComn::utf8Next(gText, pos);
    return pos;
}

bool StringTokenizer::hasMoreTokens() const {
    return skipDelimiters(gPos) < gText.size();
}

int32_t StringTokenizer::countTokens() const {
    int32_t n = 0;
    size_t pos = gPos;
    for (;;) {
        pos = skipDelimiters(pos);
        if (pos >= gText.size())
            return n;
        pos = scanToken(pos);
        ++n;
    }
}

std::string StringTokenizer::nextToken() {
    size_t start = skipDelimiters(gPos);
    if (start >= gText.size()) {
        gPos = start;
        throw NoSuchElementError("No more tokens");
    }
    gPos = scanToken(start);
    return gText.substr(start, gPos - start);
}

std::string StringTokenizer::nextToken(std::string_view delimiters) {
    // The new set stays for later calls. The delimiter that ended the last token is still unread:
    // after a from "a,b", switching to ";" yields ",b".
    setDelimiters(delimiters);
    return nextToken();
}

}  // namespace qorvel::commons
