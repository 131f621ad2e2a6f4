#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ostrel/FieldBase.h"

namespace norvane::ostrel {

class Field;
class Node;

// A node's field values by tag, in order of first insertion (the order of encoding). The fields
// of a node usually live in a small buffer inside the factory, so building a node costs few
// allocations.
class FieldFactory {
 public:
  explicit FieldFactory(Node& owner) : current(owner) {}
  FieldFactory(const FieldFactory&) = delete;
  FieldFactory& operator=(const FieldFactory&) = delete;
  virtual ~FieldFactory();

  // Takes the field under its definition's tag. A second field under a tag replaces the first in
  // the table but keeps the first one's position (the first stays alive with the node).
  template <class F>
  F& add(std::unique_ptr<F> field) {
    F& ref = *field;
    put(tagOf(ref), field.release());
    return ref;
  }
  // Builds the field in the factory's own storage and adds it.
  template <class F, class... A>
  F& emplace(A&&... args) {
    void* mem = allocate(sizeof(F), alignof(F));
    F* field = mem != nullptr ? new (mem) F(std::forward<A>(args)...) : new F(std::forward<A>(args)...);
    const int64_t tag = field->fieldDef.tag;
    // Definitions usually come in ascending tag order: a tag above all seen cannot be a repeat.
    if (tag > maxTag && allFieldsByTag.size() < allFieldsByTag.capacity()) {
      maxTag = tag;
      allFieldsByTag.emplace_back(tag, field);
    } else {
      put(tag, field);
    }
    return *field;
  }
  // The field with that tag, or nullptr. Starts looking after the field found last: elements
  // usually arrive in field order.
  virtual FieldBase* getFieldByTag(int64_t tag) const {
    const size_t n = allFieldsByTag.size();
    for (size_t k = 0, i = hint; k < n; ++k, ++i) {
      if (i == n) i = 0;
      if (allFieldsByTag[i].first == tag) {
        hint = i + 1;
        return allFieldsByTag[i].second;
      }
    }
    return nullptr;
  }

  const std::vector<std::pair<int64_t, FieldBase*>>& fields() const { return allFieldsByTag; }
  Node& owner() const { return current; }

 private:
  static constexpr size_t kInline = 640;

  static int64_t tagOf(const Field& field);
  void put(int64_t tag, FieldBase* field);
  void* allocate(size_t size, size_t align) {
    size_t at = (used + align - 1) & ~(align - 1);
    if (align > alignof(std::max_align_t) || at + size > kInline) return nullptr;
    used = at + size;
    return storage + at;
  }
  void destroy(FieldBase* field);

  Node& current;
  std::vector<std::pair<int64_t, FieldBase*>> allFieldsByTag;
  std::vector<FieldBase*> replaced;
  int64_t maxTag = 0;
  mutable size_t hint = 0;  // elements usually arrive in field order
  size_t used = 0;
  alignas(std::max_align_t) std::byte storage[kInline];
};

}  // namespace norvane::ostrel
