// A plain growable list with removal of a range of positions and a shallow copy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvel::commons {

template <class T>
class ArrayListWithRemoveRange : public std::vector<T> {
public:
    using std::vector<T>::vector;

    // Removes positions from..to-1; needs 0 <= from <= to <= size, else std::out_of_range.
    void doRemoveRange(int32_t from, int32_t to) {
        if (from < 0 || from > to || static_cast<size_t>(to) > this->size())
            throw std::out_of_range("From Index: " + std::to_string(from) + " To Index: " +
                                    std::to_string(to) + " Size: " + std::to_string(this->size()));
        this->erase(this->begin() + from, this->begin() + to);
    }
    // The same elements in storage of its own.
    ArrayListWithRemoveRange clone() const { return *this; }
};

}  // namespace qorvel::commons
