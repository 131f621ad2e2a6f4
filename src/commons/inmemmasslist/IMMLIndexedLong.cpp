/*
 * Holds the parts of the sharded list that run rarely: construction, growth, error reports and
 * dumps. The inline add, get and set in the header call in here when a shard must be added or a
 * check fails. An index is checked twice, by the list for an existing shard and then by that shard
 * against its fill: with shard size 10 and 12 elements, index 25 fails in the list, index 15 in
 * shard 1 at offset 5.
 */
#include "commons/inmemmasslist/IMMLIndexedLong.h"

namespace qorvel::inmemmasslist {

IMMLIndexedLongShard::IMMLIndexedLongShard(int32_t capacity)
    // Only the populated part is ever read, so the array need not be zeroed.
    : gArray(std::make_unique_for_overwrite<int64_t[]>(static_cast<size_t>(capacity))),
      gCapacity(capacity) {}

void IMMLIndexedLongShard::throwFull() const {
    throw std::logic_error("Add was called when shard was full " + std::to_string(gPopulatedSize) +
                           " vs " + std::to_string(gCapacity));
}

void IMMLIndexedLongShard::throwOutOfRange(const char* what, int32_t offset) const {
    throw std::out_of_range(what + std::to_string(offset) + " in shard failed" +
                            " cause shard has only " + std::to_string(gPopulatedSize) +
                            " elements");
}

void IMMLIndexedLongShard::debugDump(std::string& buffer) const {
    buffer += ":" + std::to_string(gCapacity) + " " + std::to_string(gPopulatedSize) + " | ";
    for (int32_t i = 0; i < gPopulatedSize; ++i) {
        buffer += std::to_string(gArray[static_cast<size_t>(i)]);
        buffer += ' ';
    }
}

IMMLIndexedLong::IMMLIndexedLong(int32_t shardSize) : gMaxNumElementsPerShard(shardSize) {
    // Must come before the power-of-two test, which 0 would pass, leaving the loop without a shift
    // to find.
    if (shardSize < 1)
        throw std::invalid_argument("Shard size must be at least 1, was " +
                                    std::to_string(shardSize));
    // Size 8 gives 8 & 7 = 0 and a shift of 3; size 10 gives 10 & 9 = 8, so gShift stays -1 and
    // the index is divided instead.
    if ((shardSize & (shardSize - 1)) == 0) {
        gShift = 0;
        while ((1 << gShift) != shardSize)
            ++gShift;
    }
}

void IMMLIndexedLong::throwListFull() const {
    throw std::length_error("List is full at " + std::to_string(gSize) + " elements");
}

void IMMLIndexedLong::appendShard() {
    gL1List.push_back(std::make_unique<IMMLIndexedLongShard>(gMaxNumElementsPerShard));
}

void IMMLIndexedLong::throwOutOfRange(int32_t index) const {
    throw std::out_of_range("Index " + std::to_string(index) + " out of bounds for length " +
                            std::to_string(gSize));
}

// With shard size 10 and the values 5 and 7, the shard's line reads "Shard 0:10 2 | 5 7 ".
void IMMLIndexedLong::debugDump(std::string& buffer) const {
    for (size_t k = 0; k < gL1List.size(); ++k) {
        buffer += "   \nShard " + std::to_string(k);
        gL1List[k]->debugDump(buffer);
    }
    buffer += "\n";
}

}  // namespace qorvel::inmemmasslist
