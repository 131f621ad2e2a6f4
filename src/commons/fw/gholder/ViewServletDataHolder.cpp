/*
 * Keeps generated documents in a list stored under the user's link: add numbers and appends one,
 * getEntryForID searches the same list, and whichever comes first creates it.
 */
#include "commons/fw/gholder/ViewServletDataHolder.h"

#include "commons/fw/fwSettings.h"
#include "commons/qvLifetime.h"

namespace qorvel::fw::gholder {

ViewServletDataHolder& ViewServletDataHolder::getObj() {
    return commons::qvSingleton<ViewServletDataHolder>();
}

// Lookup and store share one lock hold; otherwise two first requests could each store a list and
// one would lose its entry.
std::shared_ptr<ViewServletDataHolder::EntryList> ViewServletDataHolder::getOrCreateList(
    fwBrowserLink& link) {
    commons::qvLockGuard guard(gLock);
    std::any stored = gArrayListHolder.getObject(link);
    if (auto* list = std::any_cast<std::shared_ptr<EntryList>>(&stored))
        return *list;
    auto list = std::make_shared<EntryList>();
    gArrayListHolder.setObject(link, list);
    return list;
}

int32_t ViewServletDataHolder::add(fwBrowserLink& link, std::string contentType,
                                   std::vector<uint8_t> data) {
    int32_t id;
    {
        // Released before getOrCreateList, which takes gLock itself.
        commons::qvLockGuard guard(gLock);
        id = ++gLastGivenID;
    }
    auto list = getOrCreateList(link);
    auto entry =
        std::make_shared<const ViewServletDataEntry>(id, std::move(contentType), std::move(data));
    commons::qvLockGuard guard(list->gLock);
    // Trimmed before the append: with a limit of 10, 11 entries drop to 10 and the new one makes
    // 11 again.
    while (list->gEntries.size() >
           static_cast<size_t>(fwSettings::gMaxServletDataEntriesInMemoryPerUser))
        list->gEntries.pop_front();
    list->gEntries.push_back(std::move(entry));
    return id;
}

// The shared pointer keeps the entry alive even if add drops it from the list meanwhile.
ViewServletDataEntryPtr ViewServletDataHolder::getEntryForID(fwBrowserLink& link, int32_t id) {
    auto list = getOrCreateList(link);
    commons::qvLockGuard guard(list->gLock);
    for (const auto& e : list->gEntries) {
        if (e->getID() == id)
            return e;
    }
    return nullptr;
}

}  // namespace qorvel::fw::gholder
