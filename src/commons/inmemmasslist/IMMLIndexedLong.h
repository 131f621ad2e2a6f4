// Append-only, indexable list of 64-bit integers kept in shards: arrays of one fixed size S,
// chosen at construction, created one after another as the last one fills. Growing never
// copies an element; element i lives in shard i / S at offset i % S. Elements are read and
// overwritten by index and never removed.
//
// Bounds: S must be at least 1 (std::invalid_argument otherwise); an index outside 0..size-1
// throws std::out_of_range and changes nothing; the list holds at most INT32_MAX elements (the
// next add throws std::length_error).
//
// Not synchronised: one thread at a time uses a list.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvel::inmemmasslist {

// One shard: a fully allocated array and the number of its elements stored so far.
class IMMLIndexedLongShard {
public:
    explicit IMMLIndexedLongShard(int32_t capacity);

    // Throws std::logic_error when the shard already holds shardSize elements.
    void add(int64_t value, int32_t shardSize) {
        if (isFull(shardSize))
            throwFull();
        gArray[static_cast<size_t>(gPopulatedSize++)] = value;
    }
    // Offsets outside 0..size-1 throw std::out_of_range.
    [[nodiscard]] int64_t get(int32_t offset) const {
        if (offset < 0 || offset >= gPopulatedSize)
            throwOutOfRange("Get on pos ", offset);
        return gArray[static_cast<size_t>(offset)];
    }
    void set(int32_t offset, int64_t value) {
        if (offset < 0 || offset >= gPopulatedSize)
            throwOutOfRange("Set on pos ", offset);
        gArray[static_cast<size_t>(offset)] = value;
    }
    [[nodiscard]] bool isFull(int32_t shardSize) const { return gPopulatedSize >= shardSize; }
    [[nodiscard]] int32_t size() const { return gPopulatedSize; }
    // ":" capacity " " size " | ", then every stored value followed by a blank.
    void debugDump(std::string& buffer) const;

private:
    [[noreturn]] void throwFull() const;
    [[noreturn]] void throwOutOfRange(const char* what, int32_t offset) const;

    std::unique_ptr<int64_t[]> gArray;
    int32_t gCapacity;
    int32_t gPopulatedSize = 0;
};

class IMMLIndexedLong {
public:
    explicit IMMLIndexedLong(int32_t shardSize);

    void add(int64_t value) {
        if (gSize == INT32_MAX)
            throwListFull();
        if (gL1List.empty() || gL1List.back()->isFull(gMaxNumElementsPerShard))
            appendShard();
        gL1List.back()->add(value, gMaxNumElementsPerShard);
        ++gSize;
    }
    [[nodiscard]] int64_t get(int32_t index) const { return shardOf(index).get(offsetOf(index)); }
    void set(int32_t index, int64_t value) { shardOf(index).set(offsetOf(index), value); }
    [[nodiscard]] int32_t size() const { return gSize; }
    // For each shard k: "   \nShard " k and the shard's dump; then a final "\n".
    void debugDump(std::string& buffer) const;

    [[nodiscard]] int32_t getShardSize() const { return gMaxNumElementsPerShard; }

private:
    // Division by a power of two is a shift; the list keeps both forms.
    int32_t shardIndexOf(int32_t index) const {
        return gShift >= 0 ? index >> gShift : index / gMaxNumElementsPerShard;
    }
    int32_t offsetOf(int32_t index) const {
        return gShift >= 0 ? index & (gMaxNumElementsPerShard - 1)
                           : index % gMaxNumElementsPerShard;
    }
    IMMLIndexedLongShard& shardOf(int32_t index) const {
        if (index < 0)
            throwOutOfRange(index);
        const auto k = static_cast<size_t>(shardIndexOf(index));
        if (k >= gL1List.size())
            throwOutOfRange(index);
        return *gL1List[k];
    }
    void appendShard();
    [[noreturn]] void throwListFull() const;
    [[noreturn]] void throwOutOfRange(int32_t index) const;

    std::vector<std::unique_ptr<IMMLIndexedLongShard>> gL1List;
    const int32_t gMaxNumElementsPerShard;
    // log2 of the shard size when it is a power of two, else -1.
    int32_t gShift = -1;
    // Kept beside the shards so that size() and the full check need no arithmetic.
    int32_t gSize = 0;
};

}  // namespace qorvel::inmemmasslist
