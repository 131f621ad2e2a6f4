// Value parsing, argument decoding and escaping helpers of qorvelComn: boolean words, decimal
// numbers, the argument placeholders "_BLANK_" and "_NULL_", console commands, and escaping
// for HTML page text, HTML attributes, numeric character references, script string literals
// and one-line log text.
//
// Text is UTF-8. Numeric references number UTF-16 units: a character above U+FFFF gives two
// references (its surrogates), and decoding joins such a pair again.
#pragma once

#include "commons/ByRefFloat.h"
#include "commons/ByRefInt.h"
#include "commons/ByRefLong.h"
#include "commons/ByRefString.h"
#include "commons/fw/types/EnPageMarkupType.h"
#include "commons/fw/types/fwCaption.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Strings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::commons::qorvelComn {

// ---- boolean words: "true" "t" "yes" "y" / "false" "f" "no" "n", any case ----

// Trimmed; anything else is false.
bool convertStringToBoolean_Safe(const OptString& text);
// Trimmed; anything else throws NumberFormatError "Invalid value '<trimmed>'".
bool convertStringToBoolean_Strict(const OptString& text);
// Not trimmed; anything else throws std::invalid_argument.
bool userStringToBoolean(const OptString& text);
// The entry at index as userStringToBoolean reads it, the error naming the index; an index
// outside the array throws std::out_of_range.
bool getBooleanArgument(const StringArray& arguments, int32_t index);

// ---- numbers ----

// Optional sign and decimal digits within range; otherwise false and the holder unchanged.
bool tryStrToInt(const OptString& text, ByRefInt& holder);
bool tryStrToLong(const OptString& text, ByRefLong& holder);
// Decimal or hexadecimal floating-point text, "NaN", "Infinity", an optional final f/F/d/D,
// surrounding characters at or below U+0020 ignored; rounded to the nearest float.
bool tryStrToFloat(const OptString& text, ByRefFloat& holder);
// Throws NumberFormatError for an entry that is no 32-bit number.
int32_t getIntArgument(const StringArray& arguments, int32_t index);

// ---- argument decoding ----

// "_BLANK_" gives "", "_NULL_" gives absent (any case); everything else unchanged.
OptString decodeBlank(const OptString& text);
// decodeBlank, then every "~" becomes a blank.
OptString decodeBlankAndTildeSpace(const OptString& text);
OptString getStringArgument(const StringArray& arguments, int32_t index);
OptString getStringArgument(const StringArray& arguments, int32_t index, bool tildeAsBlank);

// ---- console commands ----

// Whether the line (trimmed, blank runs shortened) begins with the command, ignoring case, and
// the command is not just the start of a longer word; parameters receives the rest, trimmed.
// Case is compared by the default locale's upper case and, failing that, by the root locale's,
// so that ASCII command words match under every locale (Turkish "quit" is "QUİT" by its own).
bool isStringACommand(std::string_view line, std::string_view command, ByRefString* parameters);
// Whether the trimmed text is the word, ignoring case the same way.
bool isCommandWord(std::string_view text, std::string_view word);
// Upper case by the default locale's rules, one character at a time.
std::string toUpperByDefaultLocale(std::string_view text);
// The word at the 0-based index (words split at blank, tab, LF, CR, form feed), or "".
std::string getCommandParam(std::string_view line, int32_t index);

// ---- HTML ----

// Page text: "&" "<" ">" escaped, CR LF / LF / CR as one line break ("<br />" for a markup
// type that needs well-formed XML, else "<br>"), tabs as five "&nbsp;", each pair of blanks as
// "&nbsp;&nbsp;", characters above U+007F as numeric references. Absent gives "".
std::string formatForHtml(const fw::EnPageMarkupType* markupType, const OptString& text);
inline std::string formatForHtml(std::nullptr_t, const OptString& text) {
    return formatForHtml(static_cast<const fw::EnPageMarkupType*>(nullptr), text);
}

inline const fw::EnPageMarkupType* markupTypeOf(const fw::EnPageMarkupType& t) {
    return &t;
}
inline const fw::EnPageMarkupType* markupTypeOf(const fw::EnPageMarkupType* t) {
    return t;
}

// With a request context (anything with getPageMarkupType()); null means plain HTML.
template <class Link>
std::string formatForHtml(const Link* link, const OptString& text) {
    return formatForHtml(link ? markupTypeOf(link->getPageMarkupType()) : nullptr, text);
}

// The text cut as truncateVisual does when 0 < maximum < length, then formatForHtml.
std::string toHtmlText(const fw::EnPageMarkupType* markupType, int32_t maximum,
                       const OptString& text);
inline std::string toHtmlText(std::nullptr_t, int32_t maximum, const OptString& text) {
    return toHtmlText(static_cast<const fw::EnPageMarkupType*>(nullptr), maximum, text);
}
template <class Link>
std::string toHtmlText(const Link* link, int32_t maximum, const OptString& text) {
    return toHtmlText(link ? markupTypeOf(link->getPageMarkupType()) : nullptr, maximum, text);
}

// Attribute text: & < > " ' / escaped, characters above U+007F as numeric references. Absent
// gives "".
std::string formatForHtmlAttribute(const OptString& text);
// formatForHtml and formatForHtmlAttribute of present text, appended to out.
void appendHtml(std::string& out, const fw::EnPageMarkupType* markupType, std::string_view text);
template <class Link>
void appendHtml(std::string& out, const Link* link, std::string_view text) {
    appendHtml(out, link ? markupTypeOf(link->getPageMarkupType()) : nullptr, text);
}
void appendHtmlAttribute(std::string& out, std::string_view text);
// Every UTF-16 unit above 127 as "&#<decimal>;".
std::string convertOtherCharsToHtmlUnicode(std::string_view text);
// Every UTF-16 unit as "&#<decimal>;".
std::string convertUnicodeToHtml(std::string_view text);
// Decimal references back to units (low 16 bits); a malformed one becomes a blank, "&#"
// without a ";" after it is dropped; a decoded "&" can start a new reference. Absent stays
// absent.
OptString convertEncodedValuesToRawUnicode(const OptString& text);

// ---- script strings and log lines ----

// The text as the inside of a script string literal (either quote): trailing CR LF pairs are
// dropped; \ ' " CR LF U+2028 U+2029 < > & are escaped, so the literal's value is the text
// and it cannot end the literal or the script element.
std::string getStringForJavaScript(std::string_view text);
// CR as "^", LF as "~", '"' doubled, other control characters (tab included) as "*". Absent
// gives "".
std::string convertControlCharsForTextFileLogging(const OptString& text);

// ---- captions ----

// A caption with a present English text: a new one (id 0, or the caption's id) with "" in
// place of an absent caption or an absent text, else the caption itself.
fw::vcomp::fwCaptionPtr safeStringCaption(const fw::vcomp::fwCaptionPtr& caption);
fw::vcomp::fwCaptionPtr ssc(const fw::vcomp::fwCaptionPtr& caption);

}  // namespace qorvel::commons::qorvelComn
