/*
 * Loads translation files into language tables and turns a text id with its English text into the
 * text to show. Loading goes over the lines twice, first for the largest id, which sizes the
 * table, then to fill it, and only a complete table reaches the language. Translating takes the
 * session's language, looks the id up in its table, falls back to the English text and then fills
 * the places ^1 to ^6. The fmt functions stand apart and turn numbers into short decimal text.
 */
#include "commons/fw/vlanguage/fwVLanguageComn.h"

#include "commons/ByRefString.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <stdexcept>

namespace qorvel::fw::vlanguage {

namespace qc = commons::qorvelComn;

const fwObjectHolder fwVLanguageComn::gVLanguageOH{"fwVLanguageComn", "gVLanguageOH"};

namespace {

// A trimmed decimal with an optional sign, the whole text, within 32 bits.
int32_t parseId(const std::string& text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars takes a minus itself, so the test of s[0] refuses "--5" after its first sign was
    // cut. The value is held in 64 bits so that -2147483648 passes: its digits alone exceed an
    // int32_t until the sign is applied.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || s[0] == '-' ||
        (negative ? -value : value) < INT32_MIN || (negative ? -value : value) > INT32_MAX)
        throw std::invalid_argument("For input string: \"" + text + "\"");
    return static_cast<int32_t>(negative ? -value : value);
}

std::string lineAt(const commons::StringList& lines, int32_t i) {
    return qc::trim(lines.item(i));
}

}  // namespace

const EnVLanguage& fwVLanguageComn::languageForText(fwBrowserLink& link, int32_t textID) {
    // Text id 0 reads as the English text in every language: no session lookup for it (a page
    // writes many such captions, and each lookup takes the session's lock).
    return textID == 0 ? EnVLanguage::English : getVLanguage(link);
}

const EnVLanguage& fwVLanguageComn::getVLanguage(fwBrowserLink& link) {
    std::any stored = gVLanguageOH.getObject(link);
    // The cast succeeds only for the exact type const EnVLanguage*, which is what setVLanguage
    // stores. Nothing stored, another type or a null pointer gives English.
    if (auto* p = std::any_cast<const EnVLanguage*>(&stored); p && *p)
        return **p;
    return EnVLanguage::English;
}

void fwVLanguageComn::setVLanguage(fwBrowserLink& link, const EnVLanguage& language) {
    // Only the address is stored, so the language must outlive the session, as the static language
    // objects do.
    gVLanguageOH.setObject(link, &language);
}

void fwVLanguageComn::loadLanguage(const EnVLanguage& language, const std::string& filePath,
                                   int32_t maxID) {
    // A failed load gives null, and the language then keeps the table it had.
    if (auto table = loadFileToCache(filePath, maxID))
        language.setCache(std::move(table));
}

std::unique_ptr<VLanguageTranslatorCache> fwVLanguageComn::loadFileToCache(
    const std::string& filePath, int32_t maxID) {
    commons::StringList lines;
    commons::ByRefString error;
    if (!lines.loadFromFile(filePath, kMaxVLangFileBytes, &error)) {
        qc::ierr("Unable to load vlang file " + filePath + ":" + error.value.value_or(""));
        return nullptr;
    }
    return loadLinesToCache(filePath, lines, maxID);
}

std::unique_ptr<VLanguageTranslatorCache> fwVLanguageComn::loadLinesToCache(
    const std::string& filePath, const commons::StringList& lines, int32_t maxID) {
    try {
        const int32_t largest = findLargestID(filePath, lines);
        // -1 comes back when no line carries an id of 0 or more. There is nothing to store then,
        // and this alone is not logged as an error.
        if (largest == -1)
            return nullptr;
        if (largest > maxID) {
            qc::ierr("Max ID for vlang file " + filePath + " exceeds internal max." +
                     " Not loading");
            return nullptr;
        }
        // The table stays local until it is returned, so if filling throws, the partly filled one
        // is destroyed and no reader sees it.
        auto table = std::make_unique<VLanguageTranslatorCache>(largest);
        setFileContentsToCache(*table, filePath, lines);
        return table;
    } catch (const std::exception& e) {
        qc::ierr("Stopping processing of vlang file " + filePath, e);
        return nullptr;
    }
}

int32_t fwVLanguageComn::findLargestID(const std::string& filePath,
                                       const commons::StringList& lines) {
    int32_t largest = -1;
    for (int32_t i = 0; i < lines.count(); ++i) {
        std::string line = lineAt(lines, i);
        if (line.empty() || line[0] != '~')
            continue;
        if (line.size() < 2) {
            qc::ierr("Found only tilde in vlang file " + filePath + ", line " + std::to_string(i) +
                     ". Ignoring this line only.");
            continue;
        }
        // One bad id gives up the whole file: the line is logged here, and the rethrow ends in
        // loadLinesToCache, which returns null. Everything after the tilde must be the number, so
        // "~12 Hello" is refused.
        try {
            largest = std::max(largest, parseId(qc::trim(line.substr(1))));
        } catch (const std::exception& e) {
            qc::ierr("Error loading vlang file " + filePath + ", line " + std::to_string(i) +
                         ". Ignoring file",
                     e);
            throw;
        }
    }
    return largest;
}

void fwVLanguageComn::setFileContentsToCache(VLanguageTranslatorCache& table,
                                             const std::string& filePath,
                                             const commons::StringList& lines) {
    // A text is saved once the next id line or the end of the file shows that it is complete. The
    // lines ~5, Hello, world, ~6, Bye build " Hello world", stored trimmed under 5 when ~6 is
    // reached; Bye is stored under 6 after the loop.
    std::string buffer;
    // 0 stands for no id yet: saveExistingIfRequired skips it, so text before the first id line is
    // dropped.
    int32_t currentId = 0;
    for (int32_t i = 0; i < lines.count(); ++i) {
        std::string line = lineAt(lines, i);
        if (line.empty())
            continue;
        if (line[0] == '~' && line.size() < 2) {
            qc::ierr("Found only tilde in vlang file " + filePath + ", line " + std::to_string(i) +
                     ". Ignoring this line only.");
            continue;
        }
        if (line[0] == '~') {
            int32_t id;
            try {
                id = parseId(qc::trim(line.substr(1)));
            } catch (const std::exception& e) {
                qc::ierr("Error loading vlang file " + filePath + ", line " + std::to_string(i) +
                             ". Ignoring file",
                         e);
                throw;
            }
            // Must run before currentId changes, or the gathered text would be stored under the
            // new id.
            saveExistingIfRequired(currentId, buffer, table);
            buffer.clear();
            currentId = id;
        } else {
            buffer.append(" ").append(line);
        }
    }
    // No id line follows the last text, so without this call it would be lost.
    saveExistingIfRequired(currentId, buffer, table);
}

void fwVLanguageComn::saveExistingIfRequired(int32_t id, const std::string& text,
                                             VLanguageTranslatorCache& table) {
    // Id 0 is never looked up by translateStringRaw, and setString would throw for a negative id,
    // so neither is stored. An id without text lines stores an empty text, which counts as a
    // filled slot.
    if (id > 0)
        table.setString(id, qc::trim(text));
}

std::string fwVLanguageComn::translateStringRaw(int32_t textID, const EnVLanguage& language,
                                                const std::string& englishText) {
    if (!language.getRequiresTranslation() || textID == 0)
        return englishText;
    // The pointer is read once, so the whole lookup stays with one table even if another is loaded
    // meanwhile.
    const VLanguageTranslatorCache* table = language.getCache();
    if (!table)
        return englishText;
    const std::string* found = table->getStringRef(textID);
    return found ? *found : englishText;
}

void fwVLanguageComn::doReplaceLanguageTag(std::string& buffer, const std::string& tag,
                                           const OptString& value) {
    // Replaces the first occurrence only; a further one stays in the text, where the caller's
    // caret check logs it. An absent tag changes nothing.
    size_t at = buffer.find(tag);
    if (at != std::string::npos)
        buffer.replace(at, tag.size(), value ? *value : std::string("null"));
}

fwVLanguageComn::OptString fwVLanguageComn::translateTextForLanguage(
    const EnVLanguage& language, int32_t textID, const OptString& englishText, const OptString& p1,
    const OptString& p2, const OptString& p3, const OptString& p4, const OptString& p5,
    const OptString& p6, int32_t noOfParams) {
    if (!englishText)
        return std::nullopt;
    std::string text = translateStringRaw(textID, language, *englishText);
    if (noOfParams > 0) {
        const OptString* params[] = {&p1, &p2, &p3, &p4, &p5, &p6};
        // The array holds six values, so a larger count is cut to 6. With a count of 2, "Row ^1 of
        // ^2" and the values 3 and 10 give "Row 3 of 10".
        const int32_t n = std::min<int32_t>(noOfParams, 6);
        for (int32_t k = 1; k <= n; ++k)
            doReplaceLanguageTag(text, "^" + std::to_string(k), *params[k - 1]);
    }
    // A caret left over is logged whether it marks an unfilled place or is part of the wording,
    // and the text is still returned.
    if (text.find('^') != std::string::npos)
        qc::ierr("VLANGUAGE:An unfilled param replacement point was found for text ID " +
                 std::to_string(textID) + ", no of params " + std::to_string(noOfParams));
    return text;
}

fwVLanguageComn::OptString fwVLanguageComn::translateTextForLanguage(
    fwBrowserLink& link, int32_t textID, const OptString& englishText, const OptString& p1,
    const OptString& p2, const OptString& p3, const OptString& p4, const OptString& p5,
    const OptString& p6, int32_t noOfParams) {
    return translateTextForLanguage(languageForText(link, textID), textID, englishText, p1, p2, p3,
                                    p4, p5, p6, noOfParams);
}

fwVLanguageComn::OptString fwVLanguageComn::translateTextForLanguage(
    fwBrowserLink& link, const vcomp::fwCaption* caption) {
    if (!caption)
        return std::nullopt;
    OptString english = caption->getEnglishCaption();
    if (!english)
        return std::nullopt;
    // The count of 0 skips the replacement step, so the six empty values never show up as "null".
    return translateTextForLanguage(languageForText(link, caption->getVLangID()),
                                    caption->getVLangID(), english, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
}

std::string fwVLanguageComn::fmt(float value) {
    // Through the float's own shortest decimal, as a float parameter shows it.
    char buf[32];
    // The float nearest to 16777.2 is 16777.19921875, which would print as 16777.1992 if widened
    // directly. Going through its shortest text and back gives 16777.2.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return fmt(ec == std::errc() ? std::strtod(std::string(buf, end).c_str(), nullptr)
                                 : static_cast<double>(value));
}

std::string fwVLanguageComn::fmt(double value) {
    UErrorCode status = U_ZERO_ERROR;
    // The pattern gives at least one digit before the point, up to four after it and no grouping,
    // so 1234.5 stays "1234.5". US symbols fix the decimal point whatever the process locale. The
    // format takes ownership of the symbols object, so it is not deleted here.
    icu::DecimalFormat format(icu::UnicodeString("#######0.####"),
                              new icu::DecimalFormatSymbols(icu::Locale::getUS(), status), status);
    if (U_FAILURE(status))
        return std::to_string(value);
    // A tie goes to the even digit: 0.03125 gives "0.0312" and 0.09375 gives "0.0938".
    format.setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    icu::UnicodeString out;
    format.format(value, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace qorvel::fw::vlanguage
