// A small per-user store of generated documents: a page stores bytes with their content type
// and gets an id back; a later request of the same user fetches them by that id. The entries
// live in the user's session (so they go with it, and nobody sees another user's entries);
// each user keeps the last gMaxServletDataEntriesInMemoryPerUser + 1 entries.
//
// Threads: any request thread. The instance's lock serialises id generation and the
// get-or-create of a user's list; each list has its own lock. The two are never held together.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwHolders.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::fw::gholder {

class ViewServletDataEntry {
public:
    ViewServletDataEntry(int32_t id, std::string contentType, std::vector<uint8_t> data)
        : gID(id), gContentType(std::move(contentType)), gData(std::move(data)) {}
    [[nodiscard]] int32_t getID() const { return gID; }
    [[nodiscard]] const std::string& getContentType() const { return gContentType; }
    [[nodiscard]] const std::vector<uint8_t>& getData() const { return gData; }

private:
    const int32_t gID;
    const std::string gContentType;
    const std::vector<uint8_t> gData;
};

using ViewServletDataEntryPtr = std::shared_ptr<const ViewServletDataEntry>;

class ViewServletDataHolder {
public:
    [[nodiscard]] static ViewServletDataHolder& getObj();
    // The new id: 1, 2, ... for the whole process, across users.
    int32_t add(fwBrowserLink& link, std::string contentType, std::vector<uint8_t> data);
    // This user's entry of that id; null when none.
    [[nodiscard]] ViewServletDataEntryPtr getEntryForID(fwBrowserLink& link, int32_t id);

    // The session's list of entries.
    struct EntryList {
        commons::qvMutex gLock;
        std::deque<ViewServletDataEntryPtr> gEntries QV_GUARDED_BY(gLock);
    };

private:
    std::shared_ptr<EntryList> getOrCreateList(fwBrowserLink& link);

    commons::qvMutex gLock;
    int32_t gLastGivenID QV_GUARDED_BY(gLock) = 0;
    const fwObjectHolder gArrayListHolder{"ViewServletDataHolder", "gArrayListHolder"};
};

}  // namespace qorvel::fw::gholder
