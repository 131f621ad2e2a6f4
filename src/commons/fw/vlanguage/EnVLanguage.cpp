/*
 * Defines the language objects, finds them by id and gives them their translation tables. A table
 * is sized once, filled slot by slot through setString and then published by setCache, after which
 * readers use it without a lock. Published tables go into one process-wide list shared by the
 * languages, so a pointer from getCache stays valid after a later load.
 */
#include "commons/fw/vlanguage/EnVLanguage.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelError.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <stdexcept>

namespace qorvel::fw::vlanguage {

namespace qc = commons::qorvelComn;

VLanguageTranslatorCache::VLanguageTranslatorCache(int32_t largestId) {
    if (largestId < 0)
        throw std::invalid_argument("Invalid largest id " + std::to_string(largestId));
    // Ids count from 0, so a largest id of 5 needs 6 slots.
    gArray.resize(static_cast<size_t>(largestId) + 1);
}

void VLanguageTranslatorCache::setString(int32_t id, std::string text) {
    if (id < 0 || static_cast<size_t>(id) >= gArray.size())
        throw std::out_of_range("Invalid id " + std::to_string(id) + " for array length " +
                                std::to_string(gArray.size()));
    auto& slot = gArray[static_cast<size_t>(id)];
    if (slot)
        qc::iwarn("The vlang id " + std::to_string(id) + " is being overwritten." +
                  "This id is probably duplicated in the file." +
                  "The last entry with that ID will take effect");
    slot = std::move(text);
}

// The next-language ids form a ring, 1 to 2 and 2 to 1. Each must be the id of an entry in
// getList, or getNextLanguage throws.
const EnVLanguage EnVLanguage::English("English", "English", 1, false, 2, false);
const EnVLanguage EnVLanguage::Arabic("Arabic", "Arabic", 2, true, 1, true);

namespace {

struct RetiredTables {
    commons::qvMutex lock;
    std::vector<std::unique_ptr<VLanguageTranslatorCache>> tables QV_GUARDED_BY(lock);
};

}  // namespace

void EnVLanguage::setCache(std::unique_ptr<VLanguageTranslatorCache> table) const {
    static commons::qvProcessLifetime<RetiredTables> retired;
    commons::qvLockGuard guard(retired->lock);
    // Release pairs with the acquire in getCache, so a reader that sees the pointer also sees the
    // filled slots. The pointer must be taken before the move below empties table.
    Cache.store(table.get(), std::memory_order_release);
    retired->tables.push_back(std::move(table));
}

const std::vector<const EnVLanguage*>& EnVLanguage::getList() {
    static const std::vector<const EnVLanguage*> list{&English, &Arabic};
    return list;
}

const EnVLanguage& EnVLanguage::getObjectForID(int32_t id) {
    for (const EnVLanguage* l : getList()) {
        if (l->DBValue == id)
            return *l;
    }
    throw commons::fwNoSuchEnumeratedTypeError("Did not find EnVLanguage for id " +
                                               std::to_string(id));
}

}  // namespace qorvel::fw::vlanguage
