/*
 * Converts between text and typed values: boolean words, numbers, program arguments, console
 * commands, HTML, script strings and log lines. Parsers come in two kinds, those that report
 * failure through their result and those that throw, and several share one reader for the accepted
 * spellings. The HTML escapers run through one template, escapeTo, whose mode and ASCII table
 * decide what is replaced while a Writer fills the output string directly. Command matching
 * upper-cases text by locale and keeps a map back to the typed line, so parameters are cut from
 * what the user wrote.
 */
#include "commons/qorvelComn_Values.h"

#include "commons/qorvelComn_DecimalText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace qorvel::commons::qorvelComn {

namespace {

// ---- boolean words ----

enum class BoolWord { True, False, None };

BoolWord readBoolWord(std::string_view text) {
    // The text is compared whole and without trimming, so callers that accept surrounding blanks
    // must trim first.
    for (const char* w : {"true", "t", "yes", "y"})
        if (equalsIgnoreCase(text, w))
            return BoolWord::True;
    for (const char* w : {"false", "f", "no", "n"})
        if (equalsIgnoreCase(text, w))
            return BoolWord::False;
    return BoolWord::None;
}

std::string_view viewOf(const OptString& text) {
    // Absent text reads as empty, which matches no boolean word and so takes the same path as an
    // unknown one.
    return text ? std::string_view(*text) : std::string_view();
}

const OptString& entryAt(const StringArray& arguments, int32_t index) {
    // The negative test must come before the cast, which would turn -1 into a huge index. The
    // reference returned belongs to the caller's array.
    if (index < 0 || static_cast<size_t>(index) >= arguments.size())
        throw std::out_of_range("Index " + std::to_string(index) + " out of bounds for length " +
                                std::to_string(arguments.size()));
    return arguments[static_cast<size_t>(index)];
}

using detail::parseDecimalInteger;

// The floating-point grammar of the platform's parser; the value rounded to float.
bool parseJavaFloat(std::string_view whole, float& out) {
    std::string_view s = whole;
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    s = s.substr(b, e - b);
    if (s.empty())
        return false;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading "+"; it is put back
    // at the end.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "NaN") {
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (s == "Infinity") {
        out = negative ? -std::numeric_limits<float>::infinity()
                       : std::numeric_limits<float>::infinity();
        return true;
    }
    // One type suffix is allowed and has no effect on the value, as in "1.5f". It is removed after
    // the tests for the two words, so "NaNf" is rejected.
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'd' || s.back() == 'D'))
        s.remove_suffix(1);
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isHex = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::chars_format format = std::chars_format::general;
    size_t i = 0;
    // The grammar is checked by hand before conversion because from_chars differs from it: it
    // takes spellings such as "inf" and "nan", and it may stop early and still succeed.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // In hex format from_chars expects the digits without "0x".
        s.remove_prefix(2);
        format = std::chars_format::hex;
        size_t digits = 0;
        while (i < s.size() && isHex(s[i]))
            ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && isHex(s[i]))
                ++i, ++digits;
        }
        // A hexadecimal value must have a binary exponent: "0x1.8p1" is 1.5 times 2, or 3, while
        // "0x1.8" is rejected.
        if (digits == 0 || i >= s.size() || (s[i] != 'p' && s[i] != 'P'))
            return false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++expDigits;
        if (expDigits == 0 || i != s.size())
            return false;
    } else {
        size_t digits = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && isDigit(s[i]))
                ++i, ++digits;
        }
        // At least one digit is needed on either side of the point, so "1." and ".5" pass while
        // "." and a lone sign fail.
        if (digits == 0)
            return false;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                ++i;
            size_t expDigits = 0;
            while (i < s.size() && isDigit(s[i]))
                ++i, ++expDigits;
            if (expDigits == 0)
                return false;
        }
        if (i != s.size())
            return false;
    }
    // Converting straight to float rounds once; going through double could round twice and give a
    // neighbouring value.
    float value = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), value, format);
    // On this error from_chars leaves value untouched, so the result for a number too large or too
    // small has to come from floatBeyondRange.
    if (r.ec == std::errc::result_out_of_range) {
        value = detail::floatBeyondRange(s, format == std::chars_format::hex);
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return false;
    }
    // Negating the finished value also keeps the sign of zero: "-0" gives negative zero.
    out = negative ? -value : value;
    return true;
}

// ---- escaping ----

constexpr char32_t kReplacement = 0xFFFD;

// A replacement for one ASCII character; length 0 means the character is copied unchanged.
struct Piece {
    const char* text = nullptr;
    uint8_t length = 0;
};

using AsciiTable = std::array<Piece, 128>;

constexpr Piece piece(const char* t) {
    // The length is worked out when the constant tables are built, so escaping does not measure
    // strings. It must fit in eight bits; the longest entry below has 30 bytes.
    uint8_t n = 0;
    while (t[n])
        ++n;
    return Piece{t, n};
}

constexpr AsciiTable pageTable() {
    AsciiTable t{};
    t['&'] = piece("&amp;");
    t['<'] = piece("&lt;");
    t['>'] = piece("&gt;");
    // A tab becomes five non-breaking spaces, since HTML folds ordinary white space. Quotes have
    // no entry, so this table suits text between tags and not attribute values.
    t['\t'] = piece("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
    return t;
}

constexpr AsciiTable attributeTable() {
    AsciiTable t{};
    t['&'] = piece("&amp;");
    t['<'] = piece("&lt;");
    t['>'] = piece("&gt;");
    // Both kinds of quote are replaced, so the value cannot end an attribute written with either.
    t['"'] = piece("&quot;");
    t['\''] = piece("&#x27;");
    t['/'] = piece("&#x2F;");
    return t;
}

constexpr AsciiTable kPageTable = pageTable();
constexpr AsciiTable kAttributeTable = attributeTable();
constexpr AsciiTable kNoTable{};

// Output appended to a string through a raw cursor; capacity is made before each step.
class Writer {
public:
    // The string is made longer than needed and the cursor starts behind its existing content.
    // Until finish is called, the string ends in unused bytes, and nothing else may change it,
    // because the cursor points into its memory.
    Writer(std::string& out, size_t expected) : out_(out) {
        const size_t start = out_.size();
        out_.resize(start + (expected < 64 ? 64 : expected));
        p_ = out_.data() + start;
        end_ = out_.data() + out_.size();
    }
    // Room for at least n more bytes.
    void reserve(size_t n) {
        if (static_cast<size_t>(end_ - p_) >= n)
            return;
        // Resizing may move the memory, so the cursor is kept as an offset and rebuilt. The new
        // size exceeds the old one by at least n, which guarantees the room asked for, and
        // doubling keeps regrowth rare.
        size_t used = static_cast<size_t>(p_ - out_.data());
        out_.resize((out_.size() + n) * 2);
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    // Neither form of put checks for room; reserve must have been called for at least the bytes
    // written.
    void put(char c) { *p_++ = c; }
    void put(const char* s, size_t n) {
        std::memcpy(p_, s, n);
        p_ += n;
    }
    // "&#" decimal ";" (needs 13 bytes).
    void reference(uint32_t unit) {
        // Ten digits are enough for the largest uint32_t, 4294967295. They come out last first and
        // are written in reverse: 65 is stored as "5", "6" and written as "&#65;".
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + unit % 10);
            unit /= 10;
        } while (unit != 0);
        *p_++ = '&';
        *p_++ = '#';
        while (n > 0)
            *p_++ = digits[--n];
        *p_++ = ';';
    }
    // Cuts off the unused bytes; without this call the output would end in zero bytes.
    void finish() { out_.resize(static_cast<size_t>(p_ - out_.data())); }

private:
    std::string& out_;
    char* p_;
    char* end_;
};

// Decodes the character that starts at s[i] (a byte of 0x80 or more) and moves i past it.
inline char32_t decodeNonAscii(std::string_view s, size_t& i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    // A shortcut for well-formed two-byte characters: 0xC3 0xA9 gives (3 << 6) | 0x29, which is
    // 233, "é". Lead bytes 0xC0 and 0xC1 are left out because they only form overlong encodings.
    // Everything else goes to utf8Next, which turns malformed bytes into U+FFFD.
    if (c0 >= 0xC2 && c0 < 0xE0 && i + 1 < s.size()) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if ((c1 & 0xC0) == 0x80) {
            i += 2;
            return (static_cast<char32_t>(c0 & 0x1F) << 6) | (c1 & 0x3F);
        }
    }
    return utf8Next(s, i);
}

// Attribute and References run the same code and differ only in the table passed in; the other two
// modes switch on branches of their own.
enum class Mode { Page, Attribute, References, AllReferences };

template <Mode M>
void escapeTo(std::string& out, std::string_view s, const AsciiTable& table,
              const char* lineBreak) {
    const size_t lineBreakLength = lineBreak ? std::char_traits<char>::length(lineBreak) : 0;
    // The text must not be a view into out, because growing out may move or free the memory that
    // it points to.
    Writer w(out, s.size() + s.size() / 4 + 16);
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // One round writes at most one piece, line break or reference, and the longest of these is
        // the tab's 30 bytes. A longer table entry would need a larger number here.
        w.reserve(32);
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if constexpr (M == Mode::AllReferences) {
                w.reference(c);
                ++i;
                continue;
            }
            if constexpr (M == Mode::Page) {
                if (c == '\r' || c == '\n') {
                    // Only Page mode gets here, so only Page needs a line break; the other modes
                    // pass null.
                    w.put(lineBreak, lineBreakLength);
                    // A carriage return followed by a line feed counts as one break, while two
                    // line feeds give two.
                    i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
                    continue;
                }
                if (c == ' ') {
                    // Blanks are replaced in pairs, because a browser would fold them into one.
                    // Three blanks become two non-breaking spaces and an ordinary one, and a
                    // single blank stays ordinary so that lines can still wrap there.
                    if (i + 1 < n && s[i + 1] == ' ') {
                        w.put("&nbsp;&nbsp;", 12);
                        i += 2;
                    } else {
                        w.put(' ');
                        ++i;
                    }
                    continue;
                }
            }
            const Piece& p = table[c];
            if (p.length) {
                w.put(p.text, p.length);
            } else {
                w.put(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        // Non-ASCII characters become decimal references in all modes, so the output added is
        // plain ASCII if the input's own ASCII is: "é" gives "&#233;". A malformed byte gives
        // "&#65533;".
        w.reference(decodeNonAscii(s, i));
    }
    w.finish();
}

template <Mode M>
std::string escape(std::string_view s, const AsciiTable& table, const char* lineBreak) {
    std::string out;
    escapeTo<M>(out, s, table, lineBreak);
    return out;
}

const char* lineBreakOf(const fw::EnPageMarkupType* markupType) {
    // Without a markup type the plain "<br>" is used.
    return markupType && markupType->getRequiresWellFormedXml() ? "<br />" : "<br>";
}

}  // namespace

// ---- boolean words ----

bool convertStringToBoolean_Safe(const OptString& text) {
    // Any text that is not a true word, including absent text, counts as false; nothing is thrown
    // for it.
    return readBoolWord(trim(viewOf(text))) == BoolWord::True;
}

bool convertStringToBoolean_Strict(const OptString& text) {
    const std::string t = trim(viewOf(text));
    switch (readBoolWord(t)) {
        case BoolWord::True:
            return true;
        case BoolWord::False:
            return false;
        case BoolWord::None:
            break;
    }
    // Absent, empty and unknown texts all end here; the message shows the trimmed text.
    throw NumberFormatError("Invalid value '" + t + "'");
}

bool userStringToBoolean(const OptString& text) {
    // The text is not trimmed here, so " yes" is rejected although convertStringToBoolean_Strict
    // accepts it.
    switch (readBoolWord(viewOf(text))) {
        case BoolWord::True:
            return true;
        case BoolWord::False:
            return false;
        case BoolWord::None:
            break;
    }
    throw std::invalid_argument("String '" + std::string(viewOf(text)) +
                                "' is not a valid boolean value - use true/yes or false/no");
}

bool getBooleanArgument(const StringArray& arguments, int32_t index) {
    // Callers can see two kinds of failure: std::out_of_range from entryAt for a missing argument,
    // and std::invalid_argument below for one that is not a boolean word.
    const OptString& entry = entryAt(arguments, index);
    switch (readBoolWord(viewOf(entry))) {
        case BoolWord::True:
            return true;
        case BoolWord::False:
            return false;
        case BoolWord::None:
            break;
    }
    throw std::invalid_argument("Argument " + std::to_string(index) + " with value '" +
                                std::string(viewOf(entry)) +
                                "' is not a valid boolean value - use true/yes or false/no");
}

// ---- numbers ----

bool tryStrToInt(const OptString& text, ByRefInt& holder) {
    int32_t v;
    if (!text || !parseDecimalInteger(std::string_view(*text), v))
        return false;
    // The holder is written only on success, so a caller can put a default in it beforehand. The
    // long and float versions follow the same rule.
    holder.value = v;
    return true;
}

bool tryStrToLong(const OptString& text, ByRefLong& holder) {
    int64_t v;
    if (!text || !parseDecimalInteger(std::string_view(*text), v))
        return false;
    holder.value = v;
    return true;
}

bool tryStrToFloat(const OptString& text, ByRefFloat& holder) {
    float v;
    if (!text || !parseJavaFloat(*text, v))
        return false;
    holder.value = v;
    return true;
}

int32_t getIntArgument(const StringArray& arguments, int32_t index) {
    const OptString& entry = entryAt(arguments, index);
    int32_t v;
    // The absent entry is handled first because both the parser call and the other message read
    // the text.
    if (!entry)
        throw NumberFormatError("Cannot parse null string: null");
    if (!parseDecimalInteger(std::string_view(*entry), v))
        throw NumberFormatError("For input string: \"" + *entry + "\"");
    return v;
}

// ---- argument decoding ----

OptString decodeBlank(const OptString& text) {
    if (!text)
        return std::nullopt;
    // The two marker words, in any case, let an argument list express what it otherwise could not:
    // "_BLANK_" stands for empty text and "_NULL_" for absent text.
    if (equalsIgnoreCase(*text, "_BLANK_"))
        return std::string();
    if (equalsIgnoreCase(*text, "_NULL_"))
        return std::nullopt;
    return text;
}

OptString decodeBlankAndTildeSpace(const OptString& text) {
    OptString out = decodeBlank(text);
    if (out) {
        // Working byte by byte is enough, as "~" cannot occur inside a multi-byte UTF-8 character.
        // The markers are resolved first, so only ordinary text such as "a~b" is changed, to "a
        // b".
        for (char& c : *out)
            if (c == '~')
                c = ' ';
    }
    return out;
}

OptString getStringArgument(const StringArray& arguments, int32_t index) {
    return decodeBlank(entryAt(arguments, index));
}

OptString getStringArgument(const StringArray& arguments, int32_t index, bool tildeAsBlank) {
    const OptString& entry = entryAt(arguments, index);
    return tildeAsBlank ? decodeBlankAndTildeSpace(entry) : decodeBlank(entry);
}

// ---- console commands ----

namespace {

// Upper-cases one code point at a time by the locale's rules. With ends given, each entry
// pairs the end of a character in the upper-cased text with its end in the original, so that a
// position in the one maps back to the other when upper-casing changes lengths ("ß" becomes
// "SS"). A byte that is not UTF-8 is kept as it is.
std::string upperCaseByCodePoint(std::string_view text, const icu::Locale& locale,
                                 std::vector<std::pair<size_t, size_t>>* ends) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80 && b != 'i') {  // "i" has a locale's rule (Turkish "İ")
            ++pos;
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
        } else {
            const char32_t cp = utf8Next(text, pos);
            // U+FFFD after a step of one byte means a malformed byte. A real U+FFFD in the text
            // takes three bytes and goes through the normal path.
            if (cp == 0xFFFD && pos == start + 1) {
                out += static_cast<char>(b);
            } else {
                icu::UnicodeString u(static_cast<UChar32>(cp));
                u.toUpper(locale);
                u.toUTF8String(out);
            }
        }
        if (ends)
            ends->emplace_back(out.size(), pos);
    }
    return out;
}

// The command test under one locale's upper case; the rest's start in normalLine when true.
std::optional<size_t> commandEnd(const std::string& normalLine, std::string_view command,
                                 const icu::Locale& locale) {
    std::vector<std::pair<size_t, size_t>> ends;
    const std::string upperLine = upperCaseByCodePoint(normalLine, locale, &ends);
    const std::string upperCommand = upperCaseByCodePoint(command, locale, nullptr);
    const size_t n = upperCommand.size();
    // A line shorter than the command also compares unequal here, so upperLine has at least n
    // bytes from this point on.
    if (upperLine.compare(0, n, upperCommand) != 0)
        return std::nullopt;
    if (n < upperLine.size()) {
        const char next = upperLine[n];
        // A letter or digit right after the command means a longer word: "quit" must match "quit
        // now" but not "quitter".
        if ((next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') ||
            (next >= 'a' && next <= 'z'))
            return std::nullopt;
    }
    // The rest starts after the original character whose upper-cased text ends at or past the
    // command's end.
    size_t rest = normalLine.size();
    // An empty command uses up nothing; the loop would wrongly skip the first character, since its
    // end is already at or past 0.
    if (n == 0)
        rest = 0;
    else
        for (const auto& [upperEnd, originalEnd] : ends)
            if (upperEnd >= n) {
                rest = originalEnd;
                break;
            }
    // The typed character after the command, too: Turkish upper case makes "i" non-ASCII.
    if (rest < normalLine.size()) {
        const char next = normalLine[rest];
        if ((next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') ||
            (next >= 'a' && next <= 'z'))
            return std::nullopt;
    }
    return rest;
}

}  // namespace

std::string toUpperByDefaultLocale(std::string_view text) {
    return upperCaseByCodePoint(text, icu::Locale::getDefault(), nullptr);
}

bool isStringACommand(std::string_view line, std::string_view command, ByRefString* parameters) {
    // Blanks are normalised on both sides, so "  send   all  now" matches the command "send all".
    // The command itself is not trimmed.
    const std::string normalLine = removeDoubleSpaces(trim(line));
    const std::string normalCommand = removeDoubleSpaces(command);
    // The default locale's upper case, or else the root locale's: a Turkish or Azeri locale
    // upper-cases "quit" to "QUİT", which no command word written in ASCII would match.
    std::optional<size_t> restStart =
        commandEnd(normalLine, normalCommand, icu::Locale::getDefault());
    // The second attempt has its own map of ends, so the position it returns still fits
    // normalLine.
    if (!restStart)
        restStart = commandEnd(normalLine, normalCommand, icu::Locale::getRoot());
    if (!restStart)
        return false;
    // The parameters are written only on a match and may be empty. They are cut from the
    // normalised line, so they keep their case but runs of blanks inside them are already folded:
    // the example above gives "now".
    if (parameters)
        parameters->value = trim(std::string_view(normalLine).substr(*restStart));
    return true;
}

bool isCommandWord(std::string_view text, std::string_view word) {
    // The whole text must equal the word, with no parameters after it. Only the text is trimmed,
    // and blanks inside it are not folded.
    const std::string normal = trim(text);
    // Both sides are upper-cased by the same locale in each round; mixing locales would make "i"
    // differ from itself under Turkish rules.
    for (const icu::Locale* locale : {&icu::Locale::getDefault(), &icu::Locale::getRoot()})
        if (upperCaseByCodePoint(normal, *locale, nullptr) ==
            upperCaseByCodePoint(word, *locale, nullptr))
            return true;
    return false;
}

std::string getCommandParam(std::string_view line, int32_t index) {
    auto isSeparator = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    int32_t word = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i]))
            ++i;
        // Separators at the end of the line must not count as one more, empty word.
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && !isSeparator(line[i]))
            ++i;
        // Counting starts at 0 with the command itself: in "send all now", index 2 is "now". A
        // negative index or one past the last word gives empty text.
        if (word++ == index)
            return std::string(line.substr(start, i - start));
    }
    return {};
}

// ---- HTML ----

std::string formatForHtml(const fw::EnPageMarkupType* markupType, const OptString& text) {
    if (!text)
        return {};
    return escape<Mode::Page>(*text, kPageTable, lineBreakOf(markupType));
}

void appendHtml(std::string& out, const fw::EnPageMarkupType* markupType, std::string_view text) {
    escapeTo<Mode::Page>(out, text, kPageTable, lineBreakOf(markupType));
}

void appendHtmlAttribute(std::string& out, std::string_view text) {
    escapeTo<Mode::Attribute>(out, text, kAttributeTable, nullptr);
}

std::string toHtmlText(const fw::EnPageMarkupType* markupType, int32_t maximum,
                       const OptString& text) {
    // From here on the text is present, so reading it below is valid; absent input ends as empty
    // output.
    OptString t = text ? text : OptString(std::string());
    // The cut is made before escaping, so the limit counts characters of the text and cannot split
    // a reference such as "&amp;". A maximum of zero or less means no limit.
    if (maximum > 0 && static_cast<size_t>(maximum) < codePointCount(*t))
        t = truncateVisual(t, maximum);
    return formatForHtml(markupType, t);
}

std::string formatForHtmlAttribute(const OptString& text) {
    if (!text)
        return {};
    return escape<Mode::Attribute>(*text, kAttributeTable, nullptr);
}

std::string convertOtherCharsToHtmlUnicode(std::string_view text) {
    // ASCII, including "&" and "<", passes through unchanged, so markup in the text stays markup:
    // "<b>é" gives "<b>&#233;".
    return escape<Mode::References>(text, kNoTable, nullptr);
}

std::string convertUnicodeToHtml(std::string_view text) {
    // Every character becomes a reference, ASCII included: "AB" gives "&#65;&#66;".
    return escape<Mode::AllReferences>(text, kNoTable, nullptr);
}

OptString convertEncodedValuesToRawUnicode(const OptString& text) {
    if (!text)
        return std::nullopt;
    if (text->find("&#") == std::string::npos)
        return text;
    // One pass over the code points. `out` never holds "&#": a reference is recognised the
    // moment its "#" would follow an "&" at the end of `out`, which is where a search from the
    // front of the whole text would find the first one.
    std::u32string in;
    in.reserve(text->size());
    for (size_t k = 0; k < text->size();)
        in.push_back(utf8Next(*text, k));
    std::u32string out;
    out.reserve(in.size());
    const size_t n = in.size();
    size_t semicolon = 0;
    bool semicolonKnown = false;
    // The first ";" at or after from (n when none); each code point is looked at once.
    auto nextSemicolon = [&](size_t from) {
        // The remembered position stays valid as long as it is not before from. Since from only
        // grows, the text is searched once in total, even with many references and no further ";".
        if (!semicolonKnown || semicolon < from) {
            semicolon = from;
            while (semicolon < n && in[semicolon] != U';')
                ++semicolon;
            semicolonKnown = true;
        }
        return semicolon;
    };
    // Appends a code point; true when it is the "#" of an "&#" (the "&" is then taken off again).
    auto push = [&](char32_t cp) {
        if (cp == U'#' && !out.empty() && out.back() == U'&') {
            // Taking the "&" off removes the whole opening, because the "#" was not appended. With
            // "&#38;#65;", 38 puts "&" at the end of out, the next "#" completes a new opening,
            // and 65 gives "A".
            out.pop_back();
            return true;
        }
        out.push_back(cp);
        return false;
    };
    std::string digits;
    size_t i = 0;
    while (i < n) {
        if (!push(in[i++]))
            continue;
        // A reference whose body starts at i; what it decodes to may complete the next one.
        for (;;) {
            const size_t end = nextSemicolon(i);
            if (end >= n)
                break;  // no ";": the "&#" is dropped
            digits.clear();
            bool ascii = true;
            for (size_t k = i; k < end && ascii; ++k) {
                // The body ends at the first non-ASCII code point, whose narrowed byte is
                // meaningless; the flag then keeps digits from being parsed.
                ascii = in[k] <= 0x7F;
                digits.push_back(static_cast<char>(in[k]));
            }
            int32_t value = 0;
            // A body that does not parse as a decimal number becomes a blank. One that parses but
            // lies outside 0 to 0x10FFFF becomes U+FFFD.
            char32_t cp = U' ';
            if (ascii && parseDecimalInteger(std::string_view(digits), value))
                cp = value >= 0 && value <= 0x10FFFF ? static_cast<char32_t>(value) : kReplacement;
            i = end + 1;
            // A decoded "#" can itself complete an opening: in "&&#35;65;" the 35 gives "#", which
            // meets the remaining "&", so the loop goes on with the body "65" and yields "A".
            if (!push(cp))
                break;
        }
    }
    // Surrogates decoded from two references written for one character join again; a lone
    // one has no UTF-8 form (appendUtf8 writes U+FFFD).
    std::string result;
    result.reserve(out.size());
    for (size_t k = 0; k < out.size(); ++k) {
        const char32_t cp = out[k];
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < out.size() && out[k + 1] >= 0xDC00 &&
            out[k + 1] <= 0xDFFF) {
            // For "&#55357;&#56832;" the halves are 0xD83D and 0xDE00, and the sum 0x10000 +
            // 0xF400 + 0x200 gives U+1F600.
            appendUtf8(result, 0x10000 + ((cp - 0xD800) << 10) + (out[k + 1] - 0xDC00));
            ++k;
        } else {
            appendUtf8(result, cp);
        }
    }
    return result;
}

// ---- script strings and log lines ----

std::string getStringForJavaScript(std::string_view text) {
    // Only complete "\r\n" pairs at the end are dropped, however many there are; a lone "\n" at
    // the end is kept and escaped.
    while (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        text.remove_suffix(2);
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '<':
                // Written as an escape, "<" has the same value in the script string, but an HTML
                // parser cannot see "</script>" in it and end the script block early.
                out += "\\u003C";
                break;
            case '>':
                out += "\\u003E";
                break;
            case '&':
                out += "\\u0026";
                break;
            case '\xE2':
                // U+2028 and U+2029 end a line inside script text.
                if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    // With the loop's own step this passes all three bytes of the character. Other
                    // characters that begin with the same byte, such as "€", are copied byte by
                    // byte.
                    i += 2;
                    break;
                }
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string convertControlCharsForTextFileLogging(const OptString& text) {
    if (!text)
        return {};
    std::string out;
    out.reserve(text->size() + 8);
    for (char c : *text) {
        switch (c) {
            case '\r':
                // Line breaks become visible marks so that one text stays on one log line. The
                // result cannot be turned back, since "^" and "~" in the text are written
                // unchanged.
                out += '^';
                break;
            case '\n':
                out += '~';
                break;
            case '"':
                // Doubling the quote is the usual way to write it inside a quoted field.
                out += "\"\"";
                break;
            default:
                // The unsigned cast keeps bytes of 0x80 and above, and so UTF-8 text, from being
                // taken for control characters. A tab is replaced too.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += '*';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// ---- captions ----

fw::vcomp::fwCaptionPtr safeStringCaption(const fw::vcomp::fwCaptionPtr& caption) {
    // Callers get a caption that is neither null nor without English text. A usable caption is
    // returned as the same shared object; otherwise a new one is made and the argument stays
    // unchanged.
    if (!caption)
        return std::make_shared<fw::vcomp::fwCaption>(0, std::string());
    if (!caption->getEnglishCaption())
        return std::make_shared<fw::vcomp::fwCaption>(caption->getVLangID(), std::string());
    return caption;
}

fw::vcomp::fwCaptionPtr ssc(const fw::vcomp::fwCaptionPtr& caption) {
    return safeStringCaption(caption);
}

}  // namespace qorvel::commons::qorvelComn
