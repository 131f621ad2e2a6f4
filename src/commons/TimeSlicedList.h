// Slices filed by age: slice 0 holds the newest items, the last slice the oldest. Ages are
// measured from the construction time; the slices divide gEffectiveDurationMS (the smaller of
// the longest span and the age of the oldest item, at least 10,000 ms). No locking.
#pragma once

#include "commons/SlicedList.h"
#include "commons/qvClock.h"

#include <algorithm>
#include <memory>

namespace qorvel::commons {

template <class T>
class TimeSlicedList : public qorvelCounted<TimeSlicedList<T>> {
public:
    TimeSlicedList(int32_t noOfSlices, int64_t longestSpanMs, int64_t oldestItemMs,
                   const std::shared_ptr<qvClock>& clock = qvClock::system())
        : gSlicedLists(slicedlist_detail::makeSlices<T>(noOfSlices)),
          gNoOfSlices(noOfSlices),
          gCleanStartTime((clock ? clock : qvClock::system())->currentTimeMillis()) {
        gEffectiveDurationMS = std::min(longestSpanMs, gCleanStartTime - oldestItemMs);
        if (gEffectiveDurationMS < 10000)
            gEffectiveDurationMS = 10000;
    }

    void add(int32_t slice, T item) {
        slicedlist_detail::checkSlice(slice, gNoOfSlices);
        gSlicedLists[static_cast<size_t>(slice)].push_back(std::move(item));
    }
    void addAsPerAge(T item, int64_t timeMs) { add(calculateFactor(timeMs), std::move(item)); }
    std::vector<T>& getWholeSlice(int32_t slice) {
        slicedlist_detail::checkSlice(slice, gNoOfSlices);
        return gSlicedLists[static_cast<size_t>(slice)];
    }
    int64_t getCleanStartTime() const { return gCleanStartTime; }
    int64_t getEffectiveDurationMS() const { return gEffectiveDurationMS; }
    // Number of slices.
    int32_t size() const { return gNoOfSlices; }
    // The slice for an item of that time.
    int32_t calculateFactor(int64_t timeMs) const {
        const int64_t age = gCleanStartTime - timeMs;
        const float share = static_cast<float>(age) / static_cast<float>(gEffectiveDurationMS);
        const float scaled = share * static_cast<float>(gNoOfSlices);
        int32_t slice;
        if (scaled >= static_cast<float>(gNoOfSlices))
            slice = gNoOfSlices - 1;
        else if (scaled < 0.0f)
            slice = 0;
        else
            slice = static_cast<int32_t>(scaled);
        return std::max(slice, 0);
    }

private:
    std::vector<std::vector<T>> gSlicedLists;
    int32_t gNoOfSlices;
    int64_t gCleanStartTime;
    int64_t gEffectiveDurationMS = 10000;
};

}  // namespace qorvel::commons
