/*
 * Copies request parameters into a list and finds them by name through a hash table of list
 * positions. The constructor and addItem fill both, reserve sizes and rebuilds the table, and
 * slotOf is the probe shared by filling and lookup.
 */
#include "commons/fw/fwRequestBuffer.h"

#include <functional>
#include <string_view>

namespace qorvel::fw {

fwRequestBuffer::fwRequestBuffer(ContainerRequest* request) {
    auto names = request->getParameterNames();
    if (!names)
        return;
    reserve(names->size());
    for (const std::string& name : *names) {
        fwRequestBufferItem item;
        item.gName = name;
        item.gValues = request->getParameterValues(name);
        addItem(std::move(item));
    }
}

namespace {

uint64_t hashOf(const std::string& name) {
    return std::hash<std::string_view>()(name);
}

}  // namespace

void fwRequestBuffer::reserve(size_t items) {
    gList.reserve(items);
    // At most half full: short probe runs.
    size_t capacity = 16;
    // Doubling from 16 keeps the capacity a power of two, which the mask in slotOf needs: 20 items
    // give 64 slots.
    while (capacity < items * 2)
        capacity *= 2;
    if (capacity <= gIndex.size())
        return;
    gIndex.assign(capacity, Slot{});
    // Re-entering items from the front keeps the first of several equal names in the slot.
    for (size_t i = 0; i < gList.size(); ++i) {
        uint64_t h = hashOf(gList[i].gName);
        Slot& slot = gIndex[slotOf(gList[i].gName, h)];
        if (slot.itemPlusOne == 0)
            slot = Slot{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(i + 1)};
    }
}

size_t fwRequestBuffer::slotOf(const std::string& name, uint64_t hash) const {
    const size_t mask = gIndex.size() - 1;
    const auto tag = static_cast<uint32_t>(hash >> 32);
    // Ends only because the table always has an empty slot; the table must not be empty, which
    // find checks first. Comparing tags first avoids most string comparisons.
    for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
        const Slot& slot = gIndex[pos];
        if (slot.itemPlusOne == 0 ||
            (slot.hashTag == tag && gList[slot.itemPlusOne - 1].gName == name))
            return pos;
    }
}

void fwRequestBuffer::addItem(fwRequestBufferItem item) {
    // The first item gives 16 slots; the ninth needs 18, so reserve(18) makes 64.
    if ((gList.size() + 1) * 2 > gIndex.size())
        reserve(gList.size() + 1 < 8 ? 8 : (gList.size() + 1) * 2);
    const uint64_t h = hashOf(item.gName);
    gList.push_back(std::move(item));
    Slot& slot = gIndex[slotOf(gList.back().gName, h)];
    // The first item of a name keeps the slot.
    if (slot.itemPlusOne == 0)
        slot = Slot{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(gList.size())};
}

const fwRequestBufferItem* fwRequestBuffer::find(const std::string& name) const {
    if (gIndex.empty())
        return nullptr;
    const Slot& slot = gIndex[slotOf(name, hashOf(name))];
    return slot.itemPlusOne == 0 ? nullptr : &gList[slot.itemPlusOne - 1];
}

std::optional<std::string> fwRequestBuffer::getParameter(const std::string& name) const {
    const fwRequestBufferItem* item = find(name);
    if (!item || !item->gValues || item->gValues->empty())
        return std::nullopt;
    return item->gValues->front();
}

// An item without values also gives null. The pointer may dangle after the next addItem.
const std::vector<std::string>* fwRequestBuffer::getParameterValues(const std::string& name) const {
    const fwRequestBufferItem* item = find(name);
    return item && item->gValues ? &*item->gValues : nullptr;
}

fwRequestBufferParamNamesEnumImpl fwRequestBuffer::getParameterNames() const {
    return fwRequestBufferParamNamesEnumImpl(gList);
}

}  // namespace qorvel::fw
