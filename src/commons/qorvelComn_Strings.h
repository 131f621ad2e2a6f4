// Text helpers of qorvelComn: clamped copy/delete/insert/replace, guards for
// absent text, padding, trimming, literal search and replace, text arrays,
// character classes and phone-number cleaning.
//
// Text is UTF-8; positions, counts and lengths count code points. Out-of-range
// positions and counts are clamped, never an error.
#pragma once

#include "commons/qvThreadSafety.h"
#include "commons/qvUtf8.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons::qorvelComn {

using OptString = std::optional<std::string>;
using StringArray = std::vector<std::optional<std::string>>;

// ---- UTF-8 ---------------------------------------------------------------

// Decodes the code point at byte offset pos and advances pos past it. A
// malformed or truncated sequence yields U+FFFD and advances one byte.
char32_t utf8Next(std::string_view s, size_t& pos);
// Appends cp as UTF-8 (a surrogate or a value above U+10FFFF becomes U+FFFD).
using qorvel::commons::appendUtf8;
// Number of code points (as utf8Next counts them).
size_t codePointCount(std::string_view s);

// ---- Clamped operations -----------------------------------------------------

std::string safeCopy(std::string_view text, int32_t start);
std::string safeCopy(std::string_view text, int32_t start, int32_t count);
// A negative count deletes nothing.
std::string safeDelete(std::string_view text, int32_t start, int32_t count);
std::string safeInsert(std::string_view text, int32_t position, std::string_view insertion);
std::string safeReplace(std::string_view text, int32_t start, int32_t count,
                        std::string_view replacement);

// The text, or the empty text when absent.
std::string safeString(const OptString& text);
std::string safeString(const char* text);
std::string safeString(const std::string& text);
std::string ss(const OptString& text);
std::string ss(const char* text);
std::string ss(const std::string& text);

// ---- Padding, truncation, trimming -------------------------------------------

std::string LeftPadWithSpaces(std::string_view text, int32_t width);
std::string RightPadWithSpaces(std::string_view text, int32_t width);
// Cut to maximum code points including the trailing "..."; absent stays absent.
OptString TruncateTextTo(const OptString& text, int32_t maximum);
OptString truncateVisual(const OptString& text, int32_t maximum);
// The first maximum code points when 0 < maximum < length, else the text unchanged.
OptString limitSize(int32_t maximum, const OptString& text);
std::string intToStringZeroPad(int32_t value, int32_t width);
// Drops leading and trailing characters at or below U+0020.
std::string trim(std::string_view text);
// The same, as a view into text.
std::string_view trimView(std::string_view text);
// Drops trailing blanks and tabs; absent gives "".
std::string trimRight(const OptString& text);
bool isBlankOrNull(const OptString& text);
std::string removeDoubleSpaces(std::string_view text);

// ---- Indentation ---------------------------------------------------------------

// A growable text buffer whose every operation takes its own lock.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(std::string initial) : text_(std::move(initial)) {}
    void append(std::string_view s);
    std::string toString() const;
    size_t length() const;  // code points

private:
    mutable commons::qvMutex lock_;
    std::string text_ QV_GUARDED_BY(lock_);
};

std::string ind(int32_t count);
std::string indent(int32_t count);
// An absent unit counts as "null".
std::string indent(int32_t count, const OptString& unit);
void indent(TextBuffer& buffer, int32_t count);
void indent(TextBuffer& buffer, int32_t count, const OptString& unit);

// ---- Search and replace -------------------------------------------------------

// Code-point position of the first case-insensitive occurrence, or -1; "" is found at 0.
int32_t indexOfIgnoreCase(std::string_view text, std::string_view part);
// Code-point position of part in the buffer's current text, or -1.
int32_t pos(const TextBuffer& buffer, std::string_view part);
// Replaces every occurrence, scanning on after each inserted replacement.
std::string replaceAllSimple(std::string_view text, std::string_view search,
                             std::string_view replacement, bool ignoreCase);
// Replaces occurrences ignoring case until none is left, including those that a
// replacement forms with its neighbours. When the replacement is not shorter
// than the search text, the scan goes on after each inserted replacement
// instead, so that the operation always ends.
std::string replaceSubstringWithIgnoreCase(std::string_view text, std::string_view search,
                                           std::string_view replacement);

// Equal length and each character equal, or equal in upper or in lower case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// The same for ASCII letters only: every other byte must match exactly.
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);
// True when the text begins with the prefix, ASCII letters compared without case.
bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix);
// The ASCII letters in lower case; every other byte as it is.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);

// ---- Text arrays ---------------------------------------------------------------

// Entries joined with "-"; an absent entry is "null".
std::string ArrayToString(const StringArray& array);
StringArray addSpaceToEndOfStringArray(const StringArray& array);
bool equalStringArrays(const StringArray& a, const StringArray& b);
bool isPresentInStringArray(const OptString& probe, const StringArray& array);
bool isPresentInStringArrayIgnoreCase(const OptString& probe, const StringArray& array);
bool isParamPresentInArgumentsIgnoreCase(const OptString& param, const StringArray& array);

// ---- Character classes and phone numbers ----------------------------------------

bool IsAlphanumeric(char32_t c);
bool IsCharNumeric(char32_t c);
bool IsStringAlphabetic(std::string_view text);
bool IsStringNumeric(std::string_view text);
bool IsStringValidAsMobileNumber(std::string_view text);
std::string removeLeadingZerosOrPlus(const OptString& text);
std::string getCleanMobileNoIfPossible(const OptString& text);
// An absent country code counts as "null".
std::string getCleanMobileNoIfPossible_AutoCCode(const OptString& text, int32_t localLength,
                                                 const OptString& countryCode);
// A blank and the decimal code of each character: "AB" gives " 65 66".
std::string dumpStringAsciiValuesDecimal(const OptString& text);

}  // namespace qorvel::commons::qorvelComn
