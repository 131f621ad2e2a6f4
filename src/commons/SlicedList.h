// A fixed number of separate lists (slices) addressed by slice number. No locking.
#pragma once

#include "commons/qorvelSystemObject.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvel::commons {

namespace slicedlist_detail {
inline void checkCount(int32_t n) {
    if (n < 0)
        throw std::length_error("Negative number of slices: " + std::to_string(n));
}
inline void checkSlice(int32_t slice, int32_t n) {
    if (slice < 0 || slice >= n)
        throw std::out_of_range("Index " + std::to_string(slice) + " out of bounds for length " +
                                std::to_string(n));
}
template <class T>
std::vector<std::vector<T>> makeSlices(int32_t n) {
    checkCount(n);
    std::vector<std::vector<T>> slices(static_cast<size_t>(n));
    for (auto& s : slices)
        s.reserve(1000);
    return slices;
}
}  // namespace slicedlist_detail

template <class T>
class SlicedList : public qorvelCounted<SlicedList<T>> {
public:
    // A negative count throws std::length_error.
    explicit SlicedList(int32_t noOfSlices)
        : gSlicedLists(slicedlist_detail::makeSlices<T>(noOfSlices)), gNoOfSlices(noOfSlices) {}

    // A slice outside 0..n-1 throws std::out_of_range.
    void add(int32_t slice, T item) {
        slicedlist_detail::checkSlice(slice, gNoOfSlices);
        gSlicedLists[static_cast<size_t>(slice)].push_back(std::move(item));
    }
    // The slice itself, not a copy.
    std::vector<T>& getWholeSlice(int32_t slice) {
        slicedlist_detail::checkSlice(slice, gNoOfSlices);
        return gSlicedLists[static_cast<size_t>(slice)];
    }

private:
    std::vector<std::vector<T>> gSlicedLists;
    int32_t gNoOfSlices;
};

}  // namespace qorvel::commons
