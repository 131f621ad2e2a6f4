/*
 * Cuts a line into words by applying one RE2 pattern repeatedly from a moving position. The four
 * public methods differ only in the flag they hand to extract, which keeps or drops the quote
 * marks.
 */
#include "utils/XString.h"
#include "commons/qvLifetime.h"

#include <re2/re2.h>

namespace norvane::utils {

namespace {

// Leftmost match; at one position the first alternative that matches wins.
const RE2& wordPattern() {
    static const qorvel::commons::qvProcessLifetime<const RE2> re(
        R"re(([^ \t\n\x0B\f\r"']+)|"([^"]*)"|'([^']*)')re");
    return *re;
}

std::vector<std::string> extract(std::string_view text, bool unquote) {
    std::vector<std::string> words;
    const RE2& re = wordPattern();
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[4];
    size_t pos = 0;
    while (pos < input.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, groups, 4)) {
        const re2::StringPiece& whole = groups[0];
        // RE2 gives a null data() for a group that took no part. An empty quoted passage has a
        // non-null group of size 0, so it still yields an empty word.
        if (!unquote || groups[1].data() != nullptr)
            words.emplace_back(whole.data(), whole.size());
        else if (groups[2].data() != nullptr)
            words.emplace_back(groups[2].data(), groups[2].size());
        else
            words.emplace_back(groups[3].data(), groups[3].size());
        // Every alternative takes at least one character, so pos grows on each round. An unclosed
        // mark is passed over: "ab gives ab.
        pos = static_cast<size_t>(whole.data() - input.data()) + whole.size();
    }
    return words;
}

}  // namespace

std::vector<std::string> XString::ExtractQuotedStringsList(std::string_view text) {
    return extract(text, false);
}

std::vector<std::string> XString::ExtractQuotedStringsArray(std::string_view text) {
    return extract(text, false);
}

std::vector<std::string> XString::ExtractUnQuotedStringsList(std::string_view text) {
    return extract(text, true);
}

std::vector<std::string> XString::ExtractUnQuotedStringsArray(std::string_view text) {
    return extract(text, true);
}

}  // namespace norvane::utils
