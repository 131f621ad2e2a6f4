// Caption translation: the session's interface language, the loading of translation files
// ("vlang files") and the translation of a text id with up to six "^1".."^6" parameters.
//
// A vlang file: lines trimmed; "~" + decimal id opens an entry; the text lines that follow are
// joined with single spaces; blank lines, lines before the first id and ids below 1 are
// dropped; a later entry with the same id wins.
//
// Threads: any; lookups take no lock (see EnVLanguage).
#pragma once

#include "commons/StringList.h"
#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/types/fwCaption.h"
#include "commons/fw/vlanguage/EnVLanguage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::fw::vlanguage {

class fwVLanguageComn {
public:
    using OptString = std::optional<std::string>;

    // The largest translation file read (by loadLanguage and the file cleaner).
    static constexpr size_t kMaxVLangFileBytes = 16 * 1024 * 1024;

    // English when the session holds none.
    [[nodiscard]] static const EnVLanguage& getVLanguage(fwBrowserLink& link);
    static void setVLanguage(fwBrowserLink& link, const EnVLanguage& language);
    // On success the language gets the new table; otherwise it keeps its own.
    static void loadLanguage(const EnVLanguage& language, const std::string& filePath,
                             int32_t maxID);

    [[nodiscard]] static OptString translateTextForLanguage(
        const EnVLanguage& language, int32_t textID, const OptString& englishText,
        const OptString& p1, const OptString& p2, const OptString& p3, const OptString& p4,
        const OptString& p5, const OptString& p6, int32_t noOfParams);
    [[nodiscard]] static OptString translateTextForLanguage(
        fwBrowserLink& link, int32_t textID, const OptString& englishText, const OptString& p1,
        const OptString& p2, const OptString& p3, const OptString& p4, const OptString& p5,
        const OptString& p6, int32_t noOfParams);
    [[nodiscard]] static OptString translateTextForLanguage(fwBrowserLink& link,
                                                            const vcomp::fwCaption* caption);

    [[nodiscard]] static std::string fmt(int32_t value) { return std::to_string(value); }
    [[nodiscard]] static std::string fmt(int64_t value) { return std::to_string(value); }
    // Pattern "#######0.####", half-even.
    [[nodiscard]] static std::string fmt(float value);
    [[nodiscard]] static std::string fmt(double value);

    // The reader behind loadLanguage, over lines already read (path only names the file in
    // reports); null when the lines do not make a table.
    [[nodiscard]] static std::unique_ptr<VLanguageTranslatorCache> loadLinesToCache(
        const std::string& filePath, const commons::StringList& lines, int32_t maxID);

private:
    // The session's language, or English for text id 0 (which every language shows as English).
    static const EnVLanguage& languageForText(fwBrowserLink& link, int32_t textID);
    static std::unique_ptr<VLanguageTranslatorCache> loadFileToCache(const std::string& filePath,
                                                                     int32_t maxID);
    static int32_t findLargestID(const std::string& filePath, const commons::StringList& lines);
    static void setFileContentsToCache(VLanguageTranslatorCache& table, const std::string& filePath,
                                       const commons::StringList& lines);
    static void saveExistingIfRequired(int32_t id, const std::string& text,
                                       VLanguageTranslatorCache& table);
    static std::string translateStringRaw(int32_t textID, const EnVLanguage& language,
                                          const std::string& englishText);
    static void doReplaceLanguageTag(std::string& buffer, const std::string& tag,
                                     const OptString& value);

    static const fwObjectHolder gVLanguageOH;
};

}  // namespace qorvel::fw::vlanguage
