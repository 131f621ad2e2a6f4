#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/FieldBase.h"

namespace norvane::ostrel {

class Field;
class Node;

// Field kinds whose destruction does nothing; marked beside their definitions. Exact types only:
// a class derived from one of them may own more.
template <class F>
inline constexpr bool kPlainField = false;

// A node's field values by tag, in order of first insertion (the order of encoding). The fields
// and the table of a node usually live in a buffer inside the factory, so building a node costs
// no allocation of its own.
class FieldFactory {
public:
    using Entry = std::pair<int64_t, FieldBase*>;

    explicit FieldFactory(Node& owner) : current(owner) {}
    FieldFactory(const FieldFactory&) = delete;
    FieldFactory& operator=(const FieldFactory&) = delete;
    virtual ~FieldFactory();

    // Takes the field under its definition's tag. A second field under a tag replaces the first in
    // the table but keeps the first one's position (the first stays alive with the node).
    template <class F>
    F& add(std::unique_ptr<F> field) {
        F& ref = *field;
        put(tagOf(ref), field.release(), false);
        return ref;
    }
    // Builds the field in the factory's own storage and adds it.
    template <class F, class... A>
    F& emplace(A&&... args) {
        void* mem = allocate(sizeof(F), alignof(F));
        F* field = mem != nullptr ? new (mem) F(std::forward<A>(args)...)
                                  : new F(std::forward<A>(args)...);
        const int64_t tag = field->fieldDef.tag;
        const bool plain = kPlainField<F> && mem != nullptr;
        // Definitions usually come in ascending tag order: a tag above all seen cannot be a repeat.
        if (tag > maxTag && count < capacity) {
            maxTag = tag;
            if (plain && count < 64)
                plainMask |= uint64_t{1} << count;
            std::construct_at(entries + count++, tag, field);
        } else {
            put(tag, field, plain);
        }
        return *field;
    }
    // The field with that tag, or nullptr. Starts looking after the field found last: elements
    // usually arrive in field order.
    virtual FieldBase* getFieldByTag(int64_t tag) const {
        const uint32_t n = count;
        for (uint32_t k = 0, i = hint; k < n; ++k, ++i) {
            if (i == n)
                i = 0;
            if (entries[i].first == tag) {
                hint = i + 1;
                return entries[i].second;
            }
        }
        return nullptr;
    }

    std::span<const Entry> fields() const { return {entries, count}; }
    Node& owner() const { return current; }

private:
    // Room for the fields of a typical packet without a heap allocation; more goes to the heap.
    static constexpr size_t kInline = 768;

    static int64_t tagOf(const Field& field);
    void put(int64_t tag, FieldBase* field, bool plain);
    void grow();
    void* allocate(size_t size, size_t align) {
        size_t at = (used + align - 1) & ~(align - 1);
        if (align > alignof(std::max_align_t) || at + size > kInline)
            return nullptr;
        used = static_cast<uint32_t>(at + size);
        return storage + at;
    }
    void markPlain(uint32_t i, bool plain) {
        if (i >= 64)
            return;
        const uint64_t bit = uint64_t{1} << i;
        plainMask = plain ? plainMask | bit : plainMask & ~bit;
    }
    bool inStorage(const void* p) const;
    void release(Entry* table, uint32_t size);
    void destroy(FieldBase* field);

    Node& current;
    Entry* entries = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint64_t plainMask = 0;  // entries (of the first 64) whose field needs no destructor call
    std::vector<FieldBase*> replaced;
    int64_t maxTag = 0;
    mutable uint32_t hint = 0;  // elements usually arrive in field order
    uint32_t used = 0;
    alignas(std::max_align_t) std::byte storage[kInline];
};

}  // namespace norvane::ostrel
