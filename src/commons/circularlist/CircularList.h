// Fixed-capacity rings of ints: values are added at the end and removed from the beginning,
// positions count from the oldest value. CircularList keeps the ring's bookkeeping,
// CircularListInt stores the values and refuses additions when full, CircularListIntAutoDelete
// drops its oldest value to make room. Nothing is allocated after construction.
//
// A list is used by one thread at a time (no lock); callers that share one lock it themselves.
// Errors: a blank list gives std::logic_error, a bad position std::out_of_range.
#pragma once

#include <cstdint>
#include <memory>

namespace qorvel::circularlist {

class CircularList {
public:
    // A capacity below 1 gives a list that can hold nothing (additions fail, see addToEnd).
    explicit CircularList(int32_t maxNoOfElements);
    virtual ~CircularList() = default;

    // Removes the oldest element; false when the list was empty.
    virtual bool deleteFromBeginning();
    [[nodiscard]] virtual int32_t getMaxNoOfElements() const { return gMaxNoOfElements; }
    [[nodiscard]] virtual int32_t size() const;

protected:
    // Physical slot of the element at a position counted from the oldest one.
    [[nodiscard]] int32_t convertVirtualIndexToReal(int32_t index) const;
    [[nodiscard]] int32_t decrementCircularly(int32_t slot) const;
    [[nodiscard]] int32_t incrementCircularly(int32_t slot) const;

    const int32_t gMaxNoOfElements;
    int32_t gPosOfFirstEntry = -1;
    int32_t gPosOfLastEntry = -1;
};

class CircularListInt : public CircularList {
public:
    // A negative capacity throws std::length_error.
    explicit CircularListInt(int32_t maxNoOfElements);

    // Appends the value as the newest element; false, with the list unchanged, when full.
    // With a capacity of 0 it throws std::out_of_range and stores nothing.
    virtual bool addToEnd(int32_t value);
    // The value at a position counted from the oldest element.
    [[nodiscard]] virtual int32_t get(int32_t index) const;
    // Calls f(value) for every element, oldest first, over the ring's two runs (no index checks).
    template <class F>
    void forEachOldestFirst(F&& f) const {
        if (gPosOfFirstEntry == -1)
            return;
        const int32_t firstRunEnd =
            gPosOfLastEntry >= gPosOfFirstEntry ? gPosOfLastEntry + 1 : gMaxNoOfElements;
        for (int32_t i = gPosOfFirstEntry; i < firstRunEnd; ++i)
            f(gList[i]);
        if (gPosOfLastEntry < gPosOfFirstEntry)
            for (int32_t i = 0; i <= gPosOfLastEntry; ++i)
                f(gList[i]);
    }

    // Self-test: prints the Part's dumps on standard output.
    static int main();

protected:
    // Never resized; slots outside the occupied range hold stale values.
    std::unique_ptr<int32_t[]> gList;
};

class CircularListIntAutoDelete : public CircularListInt {
public:
    explicit CircularListIntAutoDelete(int32_t maxNoOfElements);

    // Appends the value, first dropping the oldest one when the list is full; true.
    bool addToEnd(int32_t value) override;

    static int main();
};

}  // namespace qorvel::circularlist
