/*
 * Edits, searches and classifies UTF-8 text for callers that count in code points. Positions
 * become byte offsets by stepping through the text with utf8Next, so a positional operation takes
 * time linear in the text and does not split a well-formed character. Substring searches that
 * ignore case work on upper-cased code points instead, and the replacing ones rebuild the text
 * from what they matched. Absent text stays absent, becomes empty or is written as "null",
 * depending on the function. Apart from TextBuffer, which guards its text with a lock, nothing
 * here keeps state between calls.
 */
#include "commons/qorvelComn_Strings.h"

#include "commons/qvUtf8.h"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>

namespace qorvel::commons::qorvelComn {

// ---- UTF-8 ---------------------------------------------------------------

char32_t utf8Next(std::string_view s, size_t& pos) {
    // The offset must lie inside s; the loops in this file test that before each call. It moves
    // forward by at least one byte whatever the input, which is what lets those loops end.
    char32_t cp;
    const size_t len = utf8Decode(s, pos, cp);
    if (len == 0) {
        ++pos;  // one U+FFFD for each byte of a malformed sequence
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

size_t codePointCount(std::string_view s) {
    size_t n = 0;
    for (size_t p = 0; p < s.size(); ++n)
        utf8Next(s, p);
    return n;
}

namespace {

// Byte offset of code point index cp (clamped to the end).
size_t byteOffset(std::string_view s, int64_t cp) {
    // A negative or zero index gives offset 0. For "aéb" and index 2 the result is 3, because "é"
    // takes two bytes.
    size_t p = 0;
    for (int64_t i = 0; i < cp && p < s.size(); ++i)
        utf8Next(s, p);
    return p;
}

char32_t upper(char32_t c) {
    // This is the simple one-to-one mapping, so "ß" stays "ß" and an upper-cased text keeps its
    // number of code points. The searches below rely on that when they use an index into the
    // upper-cased text as an index into the original.
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}
char32_t lower(char32_t c) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Code points of s together with their byte offsets (offsets has one extra end entry).
struct Decoded {
    std::u32string cps;
    std::vector<size_t> offsets;
};

Decoded decode(std::string_view s, bool toUpper) {
    Decoded d;
    // A code point takes at least one byte, so the byte count is an upper bound and neither vector
    // grows during the loop.
    d.cps.reserve(s.size());
    d.offsets.reserve(s.size() + 1);
    size_t p = 0;
    while (p < s.size()) {
        d.offsets.push_back(p);
        char32_t c = utf8Next(s, p);
        d.cps.push_back(toUpper ? upper(c) : c);
    }
    // The extra entry lets a match that ends at the end of the text look up its end offset like
    // any other.
    d.offsets.push_back(s.size());
    return d;
}

std::u32string upperCodePoints(std::string_view s) {
    return decode(s, true).cps;
}

std::string_view orNull(const OptString& s) {
    // The view points into the argument, so the argument must outlive it; the literal lives for
    // the whole program.
    return s ? std::string_view(*s) : std::string_view("null");
}

}  // namespace

// ---- Clamped operations -----------------------------------------------------

std::string safeCopy(std::string_view text, int32_t start) {
    return safeCopy(text, start, INT32_MAX);
}

std::string safeCopy(std::string_view text, int32_t start, int32_t count) {
    if (count <= 0 || text.empty())
        return {};
    // A negative start is moved to 0 without shortening count: safeCopy("abcd", -2, 3) gives
    // "abc". safeDelete treats a negative start differently.
    const size_t from = start <= 0 ? 0 : byteOffset(text, start);
    if (from >= text.size())
        return {};
    // Measuring count from the cut text avoids adding start and count, which could overflow when
    // count is INT32_MAX.
    std::string_view rest = text.substr(from);
    return std::string(rest.substr(0, byteOffset(rest, count)));
}

std::string safeDelete(std::string_view text, int32_t start, int32_t count) {
    if (count <= 0)
        return std::string(text);
    // The range is fixed before clamping, so the part of it before the text uses up count. With
    // start -2 and count 3, end is 1 and only the first character goes.
    const int64_t end = static_cast<int64_t>(start) + count;  // no overflow in 64 bits
    if (end <= 0)
        return std::string(text);
    const size_t from = start <= 0 ? 0 : byteOffset(text, start);
    if (from >= text.size())
        return std::string(text);
    // The subtraction gives the number of code points still to delete after clamping, and
    // byteOffset stops at the end of the text if there are fewer.
    const size_t to = from + byteOffset(text.substr(from), end - std::max<int64_t>(start, 0));
    std::string out(text.substr(0, from));
    out.append(text.substr(to));
    return out;
}

std::string safeInsert(std::string_view text, int32_t position, std::string_view insertion) {
    // A position past the end appends, since byteOffset stops at the text's size.
    const size_t at = position <= 0 ? 0 : byteOffset(text, position);
    std::string out;
    out.reserve(text.size() + insertion.size());
    out.append(text.substr(0, at));
    out.append(insertion);
    out.append(text.substr(at));
    return out;
}

std::string safeReplace(std::string_view text, int32_t start, int32_t count,
                        std::string_view replacement) {
    // Deleting first leaves start pointing at the gap. With "abcde", 1, 2 and "X", the deletion
    // gives "ade" and the insertion "aXde". A count of zero or less only inserts, and a start past
    // the end appends.
    return safeInsert(safeDelete(text, start, count), start, replacement);
}

std::string safeString(const OptString& text) {
    return text ? *text : std::string();
}
std::string safeString(const char* text) {
    return text ? std::string(text) : std::string();
}
std::string safeString(const std::string& text) {
    return text;
}
std::string ss(const OptString& text) {
    return safeString(text);
}
std::string ss(const char* text) {
    return safeString(text);
}
std::string ss(const std::string& text) {
    return text;
}

// ---- Padding, truncation, trimming -------------------------------------------

std::string LeftPadWithSpaces(std::string_view text, int32_t width) {
    const size_t len = codePointCount(text);
    // The test for a positive width comes first because a negative one cast to size_t would be
    // huge and ask for a huge pad.
    if (width <= 0 || len >= static_cast<size_t>(width))
        return std::string(text);
    std::string out(static_cast<size_t>(width) - len, ' ');
    out.append(text);
    return out;
}

std::string RightPadWithSpaces(std::string_view text, int32_t width) {
    std::string out(text);
    const size_t len = codePointCount(text);
    if (width > 0 && len < static_cast<size_t>(width))
        out.append(static_cast<size_t>(width) - len, ' ');
    return out;
}

OptString TruncateTextTo(const OptString& text, int32_t maximum) {
    if (!text)
        return std::nullopt;
    // A text that fits is returned unchanged, without dots. A negative maximum skips this test, so
    // the cast sees no negative value.
    if (maximum >= 0 && codePointCount(*text) <= static_cast<size_t>(maximum))
        return text;
    // Three places are kept for the dots: "abcdefgh" with maximum 5 becomes "ab...". With a
    // maximum of 3 or less, none of the text is kept.
    return safeCopy(*text, 0, maximum > 3 ? maximum - 3 : 0) + "...";
}

OptString truncateVisual(const OptString& text, int32_t maximum) {
    return TruncateTextTo(text, maximum);
}

OptString limitSize(int32_t maximum, const OptString& text) {
    // Here zero or a negative maximum means no limit, unlike in TruncateTextTo.
    if (!text || maximum <= 0)
        return text;
    // The offset reaches the size exactly when the text has no more than maximum code points, so
    // one pass both measures and finds the cut.
    const size_t cut = byteOffset(*text, maximum);
    if (cut >= text->size())
        return text;
    return text->substr(0, cut);
}

std::string intToStringZeroPad(int32_t value, int32_t width) {
    // The longest int32_t, "-2147483648", has 11 characters, so to_chars cannot run out of room
    // and its error code needs no test. For example, 42 with width 5 gives "00042".
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<size_t>(res.ptr - buf);
    std::string out;
    if (width > 0 && len < static_cast<size_t>(width))
        out.assign(static_cast<size_t>(width) - len, '0');
    out.append(buf, len);
    return out;
}

std::string_view trimView(std::string_view text) {
    size_t b = 0, e = text.size();
    // Without the unsigned cast, bytes of 0x80 and above would be negative where char is signed,
    // and the ends of non-ASCII text would be trimmed away. The view returned is valid only as
    // long as the caller's text.
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.substr(b, e - b);
}

std::string trim(std::string_view text) {
    return std::string(trimView(text));
}

std::string trimRight(const OptString& text) {
    if (!text)
        return {};
    size_t e = text->size();
    while (e > 0 && ((*text)[e - 1] == ' ' || (*text)[e - 1] == '\t'))
        --e;
    return text->substr(0, e);
}

bool isBlankOrNull(const OptString& text) {
    if (!text)
        return true;
    // Empty text counts as blank too, since all_of is true for an empty range.
    return std::all_of(text->begin(), text->end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

std::string removeDoubleSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Comparing with the last character written reduces a run of any length to one blank: "a
        // b" becomes "a b". Tabs and line breaks are not folded.
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out.push_back(c);
    }
    return out;
}

// ---- Indentation ---------------------------------------------------------------

void TextBuffer::append(std::string_view s) {
    commons::qvLockGuard g(lock_);
    text_.append(s);
}

std::string TextBuffer::toString() const {
    // The text is copied out under the lock, so the caller gets a snapshot that later appends do
    // not change.
    commons::qvLockGuard g(lock_);
    return text_;
}

size_t TextBuffer::length() const {
    commons::qvLockGuard g(lock_);
    return codePointCount(text_);
}

std::string ind(int32_t count) {
    return indent(count);
}
std::string indent(int32_t count) {
    return indent(count, std::string("   "));
}

std::string indent(int32_t count, const OptString& unit) {
    std::string out;
    const std::string_view u = orNull(unit);
    // A count of zero or less gives an empty result.
    for (int32_t i = 0; i < count; ++i)
        out.append(u);
    return out;
}

void indent(TextBuffer& buffer, int32_t count) {
    indent(buffer, count, std::string("   "));
}

void indent(TextBuffer& buffer, int32_t count, const OptString& unit) {
    const std::string_view u = orNull(unit);
    for (int32_t i = 0; i < count; ++i)
        buffer.append(u);
}

// ---- Search and replace -------------------------------------------------------

namespace {

int32_t toPos(size_t v) {
    // A position too large for int32_t is reported as INT32_MAX instead of wrapping to a negative
    // number, which would look like "not found".
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Failure function for a pattern of code points.
std::vector<size_t> kmpTable(const std::u32string& pat) {
    // Entry n is the length of the longest proper prefix that is also a suffix of the first n code
    // points, the length a matcher falls back to. For "AAB" the table is 0, 0, 1, 0.
    std::vector<size_t> fail(pat.size() + 1, 0);
    for (size_t i = 1, k = 0; i < pat.size(); ++i) {
        while (k > 0 && pat[i] != pat[k])
            k = fail[k];
        if (pat[i] == pat[k])
            ++k;
        fail[i + 1] = k;
    }
    return fail;
}

}  // namespace

int32_t indexOfIgnoreCase(std::string_view text, std::string_view part) {
    // An empty part is found at 0 even in an empty text.
    if (part.empty())
        return 0;
    const std::u32string t = upperCodePoints(text);
    const std::u32string p = upperCodePoints(part);
    const size_t at = t.find(p);
    return at == std::u32string::npos ? -1 : toPos(at);
}

int32_t pos(const TextBuffer& buffer, std::string_view part) {
    // The search runs on a snapshot, so the lock is not held during it and the position may be out
    // of date if another thread appends.
    const std::string text = buffer.toString();
    const size_t at = text.find(part);
    if (at == std::string::npos)
        return -1;
    // The hit is a byte offset; counting the code points before it gives the position the caller
    // expects.
    return toPos(codePointCount(std::string_view(text).substr(0, at)));
}

std::string replaceAllSimple(std::string_view text, std::string_view search,
                             std::string_view replacement, bool ignoreCase) {
    // An empty search text would match at the same place again and again without moving on, so the
    // text is returned as it is.
    if (search.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    if (!ignoreCase) {
        size_t from = 0;
        for (size_t at; (at = text.find(search, from)) != std::string_view::npos;
             from = at + search.size()) {
            out.append(text.substr(from, at - from));
            out.append(replacement);
        }
        out.append(text.substr(from));
        return out;
    }
    // The hits are found in upper case, but the pieces between them are copied from the original
    // bytes, so their case survives. Replacing "x" by "-" in "AxbX" gives "A-b-".
    const Decoded t = decode(text, true);
    const std::u32string s = upperCodePoints(search);
    size_t from = 0;  // in code points
    for (size_t at; (at = t.cps.find(s, from)) != std::u32string::npos; from = at + s.size()) {
        out.append(text.substr(t.offsets[from], t.offsets[at] - t.offsets[from]));
        out.append(replacement);
    }
    // When the last match ends the text, from equals the number of code points; the extra offset
    // entry then makes this an empty piece.
    out.append(text.substr(t.offsets[from]));
    return out;
}

std::string replaceSubstringWithIgnoreCase(std::string_view text, std::string_view search,
                                           std::string_view replacement) {
    if (search.empty())
        return std::string(text);
    const std::u32string s = upperCodePoints(search);
    const Decoded r = decode(replacement, false);
    // Only a shorter replacement shrinks the text each time, which bounds the number of
    // replacements. Otherwise, as with "a" replaced by "aa", repeating until nothing is left would
    // not end.
    if (r.cps.size() >= s.size())
        return replaceAllSimple(text, search, replacement, true);

    // Left-to-right over a stack of output characters with their matcher state:
    // the leftmost occurrence is always the first to complete, and a
    // replacement is pushed back through the matcher so that occurrences it
    // forms with the text before it are found as a restart from 0 would.
    const std::vector<size_t> fail = kmpTable(s);
    struct Item {
        char32_t cp;
        size_t state;  // matched pattern length after this character
    };
    std::vector<Item> stack;
    stack.reserve(text.size());
    std::u32string pending;  // characters still to push, consumed from the back
    auto push = [&](char32_t c) {
        // A stored state is below s.size() between steps, because a completed match is removed at
        // once, so s[k] below is in range.
        size_t k = stack.empty() ? 0 : stack.back().state;
        const char32_t u = upper(c);
        while (k > 0 && s[k] != u)
            k = fail[k];
        if (s[k] == u)
            ++k;
        // The original character is stored, not the upper-cased one used for matching, so the
        // output keeps its case.
        stack.push_back({c, k});
        if (k == s.size()) {
            // Dropping the match brings back the matcher state from just before it. With "aabb",
            // "ab" and an empty replacement, the inner "ab" goes, the first "a" is on top with
            // state 1, and the last "b" completes a second match, leaving "".
            stack.resize(stack.size() - s.size());
            // Characters go in from last to first because pending is read from its back. What was
            // left of an earlier replacement lies below them and so correctly follows them.
            for (size_t i = r.cps.size(); i-- > 0;)
                pending.push_back(r.cps[i]);
        }
    };
    size_t p = 0;
    while (p < text.size()) {
        push(utf8Next(text, p));
        // The replacement must be used up before the next character of the text is read, or the
        // characters would be matched and written out of order.
        while (!pending.empty()) {
            const char32_t c = pending.back();
            pending.pop_back();
            push(c);
        }
    }
    std::string out;
    out.reserve(text.size());
    for (const Item& it : stack)
        appendUtf8(out, it.cp);
    return out;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    size_t pa = 0, pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const char32_t ca = utf8Next(a, pa);
        const char32_t cb = utf8Next(b, pb);
        if (ca == cb)
            continue;
        // Both cases are tried because some characters meet in only one: the Kelvin sign U+212A
        // becomes "k" in lower case but has no other upper-case form.
        if (upper(ca) == upper(cb) || lower(ca) == lower(cb))
            continue;
        return false;
    }
    // The loop stops when either text ends; equality also needs the other to have ended, so a mere
    // prefix does not match.
    return pa == a.size() && pb == b.size();
}

// ---- Text arrays ---------------------------------------------------------------

std::string ArrayToString(const StringArray& array) {
    std::string out;
    for (size_t i = 0; i < array.size(); ++i) {
        if (i > 0)
            out.push_back('-');
        out.append(orNull(array[i]));
    }
    return out;
}

StringArray addSpaceToEndOfStringArray(const StringArray& array) {
    StringArray out;
    out.reserve(array.size() + 1);
    out = array;
    // The added entry is an absent one, not a text holding a blank; the array passed in stays as
    // it was.
    out.emplace_back(std::nullopt);
    return out;
}

bool equalStringArrays(const StringArray& a, const StringArray& b) {
    // An absent entry equals only another absent entry here, whereas the lookups below treat it as
    // empty text.
    return a == b;
}

bool isPresentInStringArray(const OptString& probe, const StringArray& array) {
    if (!probe)
        return false;
    // An absent entry is compared as empty text, so the probe "" finds it; an absent probe finds
    // nothing.
    for (const auto& e : array)
        if (std::string_view(e ? *e : std::string()) == *probe)
            return true;
    return false;
}

bool isPresentInStringArrayIgnoreCase(const OptString& probe, const StringArray& array) {
    if (!probe)
        return false;
    for (const auto& e : array)
        if (equalsIgnoreCase(e ? std::string_view(*e) : std::string_view(), *probe))
            return true;
    return false;
}

bool isParamPresentInArgumentsIgnoreCase(const OptString& param, const StringArray& array) {
    return isPresentInStringArrayIgnoreCase(param, array);
}

// ---- Character classes and phone numbers ----------------------------------------

bool IsAlphanumeric(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

bool IsCharNumeric(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool IsStringAlphabetic(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool IsStringNumeric(std::string_view text) {
    // An empty text passes, as all_of is true for an empty range; the same holds for
    // IsStringAlphabetic and IsStringValidAsMobileNumber.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsStringValidAsMobileNumber(std::string_view text) {
    return IsStringNumeric(text);
}

std::string removeLeadingZerosOrPlus(const OptString& text) {
    if (!text)
        return {};
    // Zeros and plus signs go in any mix, so "+0049" becomes "49"; a text of nothing else becomes
    // empty.
    const size_t b = text->find_first_not_of("0+");
    return b == std::string::npos ? std::string() : text->substr(b);
}

std::string getCleanMobileNoIfPossible(const OptString& text) {
    std::string kept;
    if (text) {
        kept.reserve(text->size());
        for (char c : *text)
            if (c != '-' && c != '(' && c != ')' && c != ' ')
                kept.push_back(c);
    }
    // Separators are removed first so that they cannot hide a leading zero: "(0)170-12" becomes
    // "017012" and then "17012". Any other character left over makes the whole result empty.
    std::string out = removeLeadingZerosOrPlus(kept);
    return IsStringNumeric(out) ? out : std::string();
}

std::string getCleanMobileNoIfPossible_AutoCCode(const OptString& text, int32_t localLength,
                                                 const OptString& countryCode) {
    std::string out = getCleanMobileNoIfPossible(text);
    // The length is compared after cleaning, so localLength must not count leading zeros. "0170
    // 123" is cleaned to "170123"; with localLength 6 and code "49" it becomes "49170123".
    if (localLength >= 0 && out.size() == static_cast<size_t>(localLength))
        out.insert(0, orNull(countryCode));
    return out;
}

std::string dumpStringAsciiValuesDecimal(const OptString& text) {
    std::string out;
    if (!text)
        return out;
    for (size_t p = 0; p < text->size();) {
        out.push_back(' ');
        // A malformed byte shows up as 65533, the code of U+FFFD.
        out += std::to_string(static_cast<uint32_t>(utf8Next(*text, p)));
    }
    return out;
}

}  // namespace qorvel::commons::qorvelComn
