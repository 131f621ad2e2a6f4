/*
 * Keeps 32-bit integers in a vector of optionals behind one mutex. The methods that touch a single
 * slot or the whole vector lock it themselves for their full step. Searches, the maximum, the copy
 * and the text form are built from count and slot, which lock once per call, so the list may
 * change between two slots; if it shrinks meanwhile, slot throws std::out_of_range.
 */
#include "commons/IntList.h"

#include <stdexcept>

namespace qorvel::commons {

namespace {
int32_t valueOf(const std::optional<int32_t>& v) {
    if (!v)
        throw std::logic_error("IntList slot holds no value");
    return *v;
}
}  // namespace

IntList::IntList() {
    gHolderOL.reserve(10);
}

IntList::IntList(const IntList& other) {
    qvLockGuard g(other.gLock);
    gHolderOL = other.gHolderOL;
}

IntList& IntList::operator=(const IntList& other) {
    if (this == &other)
        return *this;
    // The other list is copied under its own lock, which is released before this one is taken.
    // Holding both would let a = b and b = a on two threads wait for each other.
    std::vector<std::optional<int32_t>> copy;
    {
        qvLockGuard g(other.gLock);
        copy = other.gHolderOL;
    }
    qvLockGuard g(gLock);
    gHolderOL = std::move(copy);
    return *this;
}

// The caller holds gLock and keeps it until the slot is used; otherwise the size checked here
// could be out of date.
void IntList::checkIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= gHolderOL.size())
        throw std::out_of_range("Index: " + std::to_string(index) +
                                ", Size: " + std::to_string(gHolderOL.size()));
}

std::optional<int32_t> IntList::slot(int32_t index) const {
    qvLockGuard g(gLock);
    checkIndex(index);
    return gHolderOL[static_cast<size_t>(index)];
}

void IntList::add(int32_t value) {
    qvLockGuard g(gLock);
    gHolderOL.emplace_back(value);
}

void IntList::clear() {
    qvLockGuard g(gLock);
    gHolderOL.clear();
}

int32_t IntList::count() const {
    qvLockGuard g(gLock);
    return static_cast<int32_t>(gHolderOL.size());
}

std::vector<std::optional<int32_t>> IntList::asArrayList() const {
    qvLockGuard g(gLock);
    return gHolderOL;
}

int32_t IntList::item(int32_t index) const {
    return valueOf(slot(index));
}

void IntList::setAt(int32_t value, int32_t index) {
    qvLockGuard g(gLock);
    checkIndex(index);
    gHolderOL[static_cast<size_t>(index)] = value;
}

void IntList::Delete(int32_t index) {
    qvLockGuard g(gLock);
    checkIndex(index);
    // Later slots move down by one: deleting index 1 of 5, 7, 9 leaves 9 at index 1.
    gHolderOL.erase(gHolderOL.begin() + index);
}

void IntList::setSize(int32_t size) {
    if (size < 0)
        throw std::out_of_range("Illegal size: " + std::to_string(size));
    qvLockGuard g(gLock);
    // Growing from 2 to 4 appends two slots without a value, which count includes; shrinking cuts
    // slots off the end.
    gHolderOL.resize(static_cast<size_t>(size));
}

// Finds the first match. An unset slot met before it throws: in 5, unset, 7 the search for 5 gives
// 0, the search for 7 throws.
int32_t IntList::indexOf(int32_t value) const {
    int32_t n = count();
    for (int32_t i = 0; i < n; ++i) {
        if (valueOf(slot(i)) == value)
            return i;
    }
    return -1;
}

bool IntList::deleteValue(int32_t value) {
    int32_t i = indexOf(value);
    if (i < 0)
        return false;
    Delete(i);
    return true;
}

int32_t IntList::GetMaxValue() const {
    int32_t n = count();
    if (n == 0)
        return 0;
    // Starting from the first value rather than 0 keeps negative lists right: -5, -3 gives -3.
    int32_t best = valueOf(slot(0));
    for (int32_t i = 1; i < n; ++i)
        best = std::max(best, valueOf(slot(i)));
    return best;
}

std::unique_ptr<IntList> IntList::MakeCopy() const {
    auto copy = std::make_unique<IntList>();
    int32_t n = count();
    // Copying by value throws on an unset slot, whereas the copy constructor carries unset slots
    // over.
    for (int32_t i = 0; i < n; ++i)
        copy->add(valueOf(slot(i)));
    return copy;
}

std::string IntList::CommaText() const {
    std::string out;
    int32_t n = count();
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(valueOf(slot(i)));
    }
    return out;
}

}  // namespace qorvel::commons
