// Interface languages and their translation tables. Each language is one immutable object
// (English, Arabic); a language that requires translation may own a table of texts by text id,
// loaded from a translation file by the application (fwVLanguageComn::loadLanguage).
//
// Threads: any. A table is complete before it is handed to its language with one atomic
// store, so a reader sees the old table or the new one; replaced tables are kept until the
// process ends (loads are rare), so readers take no reference and no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw::vlanguage {

// Texts indexed by text id 0..largest id.
class VLanguageTranslatorCache {
public:
    explicit VLanguageTranslatorCache(int32_t largestId);
    // None for an id outside the table or an empty entry.
    [[nodiscard]] const std::string* getStringRef(int32_t id) const {
        if (id < 0 || static_cast<size_t>(id) >= gArray.size() || !gArray[id])
            return nullptr;
        return &*gArray[id];
    }
    [[nodiscard]] std::optional<std::string> getString(int32_t id) const {
        const std::string* s = getStringRef(id);
        return s ? std::optional<std::string>(*s) : std::nullopt;
    }
    // A filled entry is overwritten with a warning; an id outside the table throws
    // std::out_of_range ("Invalid id " + id + " for array length " + length).
    void setString(int32_t id, std::string text);
    [[nodiscard]] size_t length() const { return gArray.size(); }

private:
    std::vector<std::optional<std::string>> gArray;
};

class EnVLanguage {
public:
    static const EnVLanguage English;
    static const EnVLanguage Arabic;

    [[nodiscard]] const std::string& getInternalName() const { return InternalName; }
    [[nodiscard]] const std::string& getDisplayName() const { return DisplayName; }
    [[nodiscard]] int32_t getDBValue() const { return DBValue; }
    [[nodiscard]] bool getIsRTL() const { return IsRTL; }
    [[nodiscard]] bool getRequiresTranslation() const { return RequiresTranslation; }
    // Null while no table is loaded.
    [[nodiscard]] const VLanguageTranslatorCache* getCache() const {
        return Cache.load(std::memory_order_acquire);
    }
    // Takes the table; the one it replaces stays alive (see above).
    void setCache(std::unique_ptr<VLanguageTranslatorCache> table) const;

    // English first.
    [[nodiscard]] static const std::vector<const EnVLanguage*>& getList();
    // Throws fwNoSuchEnumeratedTypeError for an unknown id.
    [[nodiscard]] static const EnVLanguage& getObjectForID(int32_t id);
    [[nodiscard]] const EnVLanguage& getNextLanguage() const {
        return getObjectForID(NextLanguage);
    }

    EnVLanguage(const EnVLanguage&) = delete;
    EnVLanguage& operator=(const EnVLanguage&) = delete;

private:
    EnVLanguage(std::string internalName, std::string displayName, int32_t id, bool isRTL,
                int32_t nextLanguage, bool requiresTranslation)
        : InternalName(std::move(internalName)),
          DisplayName(std::move(displayName)),
          DBValue(id),
          NextLanguage(nextLanguage),
          IsRTL(isRTL),
          RequiresTranslation(requiresTranslation) {}

    const std::string InternalName;
    const std::string DisplayName;
    const int32_t DBValue;
    const int32_t NextLanguage;
    mutable std::atomic<const VLanguageTranslatorCache*> Cache{nullptr};
    const bool IsRTL;
    const bool RequiresTranslation;
};

}  // namespace qorvel::fw::vlanguage
