/*
 * Keeps a node's fields and the table that finds them by tag. put() appends a field or swaps it in
 * for an earlier one with the same tag, and grow() makes room when the table is full. Fields and
 * table may lie in the inline storage or on the heap, so destroy() and release() decide by address
 * how to give each up.
 */
#include "ostrel/FieldFactory.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "ostrel/Field.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::ostrel {

FieldFactory::~FieldFactory() {
    // The first 64 entries: only those not marked plain.
    const uint32_t marked = std::min<uint32_t>(count, 64);
    // Shifting a 64-bit value by 64 is undefined, so a full table gets its mask separately; 3
    // entries give binary 111.
    uint64_t left = ~plainMask & (marked == 64 ? ~uint64_t{0} : (uint64_t{1} << marked) - 1);
    for (; left != 0; left &= left - 1)
        destroy(entries[std::countr_zero(left)].second);
    for (uint32_t i = 64; i < count; ++i)
        destroy(entries[i].second);
    for (FieldBase* field : replaced)
        destroy(field);
    // Released last, since the loops above read the field pointers from it.
    release(entries, capacity);
}

void FieldFactory::release(Entry* table, uint32_t size) {
    if (table != nullptr && !inStorage(table))
        std::allocator<Entry>().deallocate(table, size);
}

bool FieldFactory::inStorage(const void* p) const {
    // Compared as integers, because the order of pointers into unrelated objects is unspecified.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(storage);
    return at >= begin && at < begin + kInline;
}

void FieldFactory::destroy(FieldBase* field) {
    if (inStorage(field))
        field->~FieldBase();
    else
        delete field;
}

int64_t FieldFactory::tagOf(const Field& field) {
    return field.fieldDef.tag;
}

void FieldFactory::put(int64_t tag, FieldBase* field, bool plain) {
    // Tags usually come in ascending order: a tag above all seen cannot be a repeat.
    if (count == 0 || tag > maxTag) {
        maxTag = tag;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].first == tag) {
                // References handed out by add() or emplace() may still point to the old field, so
                // it lives until the destructor.
                replaced.push_back(entries[i].second);
                entries[i].second = field;
                markPlain(i, plain);
                return;
            }
        }
    }
    if (count == capacity)
        grow();
    markPlain(count, plain);
    std::construct_at(entries + count++, tag, field);
}

void FieldFactory::grow() {
    if (capacity == 0) {
        // One entry per definition, in the node's own storage when it fits.
        const size_t defs =
            current.ostrelPrototype != nullptr ? current.ostrelPrototype->fieldDefs.size() : 0;
        const size_t n = std::max<size_t>(defs, 4);
        if (void* mem = allocate(n * sizeof(Entry), alignof(Entry))) {
            entries = static_cast<Entry*>(mem);
            capacity = static_cast<uint32_t>(n);
            return;
        }
    }
    // Reached when the table is full or the storage lacks room: capacity 6 becomes 12, capacity 0
    // becomes 8.
    const size_t n = std::max<size_t>(size_t{capacity} * 2, 8);
    Entry* bigger = std::allocator<Entry>().allocate(n);
    std::uninitialized_copy(entries, entries + count, bigger);
    release(entries, capacity);
    entries = bigger;
    capacity = static_cast<uint32_t>(n);
}

}  // namespace norvane::ostrel
