/*
 * Keeps integers in a fixed ring of slots addressed by the positions of the oldest and newest
 * entries. Additions move the last position forward and deletions the first, both wrapping to slot
 * 0 after the highest slot. Both positions are -1 when the list is empty, which lets every slot be
 * used without confusing full with empty. Readers pass a position counted from the oldest entry,
 * and the base class checks it and turns it into a slot.
 */
#include "commons/circularlist/CircularList.h"

#include "commons/qorvelComn_ErrorKinds.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qorvel::circularlist {

CircularList::CircularList(int32_t maxNoOfElements) : gMaxNoOfElements(maxNoOfElements) {}

int32_t CircularList::size() const {
    if (gPosOfFirstEntry == -1)
        return 0;
    if (gPosOfFirstEntry == gPosOfLastEntry)
        return 1;
    if (gPosOfLastEntry > gPosOfFirstEntry)
        return gPosOfLastEntry - gPosOfFirstEntry + 1;
    // The occupied run wraps: with 5 slots, first 3 and last 1, slots 3, 4, 0 and 1 are in use,
    // and 5 - 3 + 1 + 1 gives 4.
    return gMaxNoOfElements - gPosOfFirstEntry + gPosOfLastEntry + 1;
}

int32_t CircularList::convertVirtualIndexToReal(int32_t index) const {
    if (gPosOfFirstEntry == -1)
        throw std::logic_error("convertVirtualIndexToReal called on a blank list");
    if (index < 0)
        throw std::out_of_range("Invalid index " + std::to_string(index));
    const int32_t count = size();
    if (index >= count)
        throw std::out_of_range("Invalid index " + std::to_string(index) + " on list with size " +
                                std::to_string(count));
    // 64-bit so that first + index never overflows for capacities near INT32_MAX.
    int64_t slot = static_cast<int64_t>(gPosOfFirstEntry) + index;
    // One subtraction is enough because index is below the capacity. With 5 slots and first 3,
    // position 2 gives 5 and wraps to slot 0.
    if (slot >= gMaxNoOfElements)
        slot -= gMaxNoOfElements;
    return static_cast<int32_t>(slot);
}

int32_t CircularList::incrementCircularly(int32_t slot) const {
    return slot + 1 >= gMaxNoOfElements ? 0 : slot + 1;
}

int32_t CircularList::decrementCircularly(int32_t slot) const {
    return slot - 1 < 0 ? gMaxNoOfElements - 1 : slot - 1;
}

bool CircularList::deleteFromBeginning() {
    if (gPosOfFirstEntry == -1)
        return false;
    // Removing the only entry must restore the -1 marks. Moving first past last would instead look
    // like a full ring: with 5 slots, first 3 and last 2 count as 5 entries.
    if (gPosOfFirstEntry == gPosOfLastEntry) {
        gPosOfFirstEntry = -1;
        gPosOfLastEntry = -1;
    } else {
        gPosOfFirstEntry = incrementCircularly(gPosOfFirstEntry);
    }
    return true;
}

namespace {

std::unique_ptr<int32_t[]> makeSlots(int32_t capacity) {
    // The array cannot have a negative size; 0 slots is a list that can hold nothing.
    if (capacity < 0)
        throw std::length_error("Negative list capacity " + std::to_string(capacity));
    // A capacity of 0 gets no array at all, so addToEnd has to refuse it before writing.
    return capacity > 0 ? std::make_unique<int32_t[]>(static_cast<size_t>(capacity)) : nullptr;
}

}  // namespace

CircularListInt::CircularListInt(int32_t maxNoOfElements)
    : CircularList(maxNoOfElements), gList(makeSlots(maxNoOfElements)) {}

bool CircularListInt::addToEnd(int32_t value) {
    // A ring without slots: refused before any position moves.
    if (gMaxNoOfElements < 1)
        throw std::out_of_range("Index 0 out of bounds for length 0");
    if (gPosOfFirstEntry == -1) {
        gPosOfFirstEntry = 0;
        gPosOfLastEntry = 0;
        gList[0] = value;
        return true;
    }
    const int32_t next = incrementCircularly(gPosOfLastEntry);
    // Running into the oldest entry means that all slots are taken. With a capacity of 1, next is
    // the occupied slot itself, so the second addition is refused too.
    if (next == gPosOfFirstEntry)
        return false;
    gPosOfLastEntry = next;
    gList[next] = value;
    return true;
}

int32_t CircularListInt::get(int32_t index) const {
    // The conversion throws for an empty list or a bad position before the array is read.
    return gList[convertVirtualIndexToReal(index)];
}

CircularListIntAutoDelete::CircularListIntAutoDelete(int32_t maxNoOfElements)
    : CircularListInt(maxNoOfElements) {}

bool CircularListIntAutoDelete::addToEnd(int32_t value) {
    // Makes room before adding, so the base method finds a free slot. With a capacity of 0 there
    // is nothing to delete, and the base method throws std::out_of_range.
    if (size() >= getMaxNoOfElements())
        deleteFromBeginning();
    // The class name in the call is needed: a plain addToEnd would call this override again
    // without end.
    if (!CircularListInt::addToEnd(value))
        throw commons::qorvelComn::FatalProgramError(
            "CircularListIntAutoDelete was unable to add an element");
    return true;
}

namespace {

void dumpList(const CircularListInt& list) {
    std::printf("**Dumping; Size is %d\n", list.size());
    for (int32_t i = 0; i < list.size(); ++i)
        std::printf("element %d is %d\n", i, list.get(i));
    std::printf("**end of dump\n");
}

}  // namespace

int CircularListInt::main() {
    CircularListInt list(5);
    std::printf("Size is %d\n", list.size());
    (void)list.addToEnd(100);
    (void)list.addToEnd(101);
    (void)list.addToEnd(102);
    dumpList(list);
    list.deleteFromBeginning();
    dumpList(list);
    (void)list.addToEnd(103);
    (void)list.addToEnd(104);
    dumpList(list);
    list.deleteFromBeginning();
    dumpList(list);
    (void)list.addToEnd(105);
    (void)list.addToEnd(106);
    // The last two additions wrapped into slots 0 and 1, so this dump reads across the end of the
    // array: 102 to 106, with first at 2 and last at 1.
    dumpList(list);
    return 0;
}

int CircularListIntAutoDelete::main() {
    CircularListIntAutoDelete list(5);
    std::printf("Size is %d\n", list.size());
    for (int32_t v = 100; v <= 102; ++v)
        list.addToEnd(v);
    dumpList(list);
    dumpList(list);
    list.addToEnd(103);
    list.addToEnd(104);
    dumpList(list);
    dumpList(list);
    // The list is already full, so each of these seven additions drops one value, leaving 107 to
    // 111.
    for (int32_t v = 105; v <= 111; ++v)
        list.addToEnd(v);
    dumpList(list);
    return 0;
}

}  // namespace qorvel::circularlist
