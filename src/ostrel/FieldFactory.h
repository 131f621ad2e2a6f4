#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ostrel/FieldBase.h"

namespace norvane::ostrel {

class Field;
class Node;

// A node's field values by tag, in order of first insertion (the order of encoding).
class FieldFactory {
 public:
  explicit FieldFactory(Node& owner) : current(owner) {}
  FieldFactory(const FieldFactory&) = delete;
  FieldFactory& operator=(const FieldFactory&) = delete;
  virtual ~FieldFactory() = default;

  // Takes the field under its definition's tag. A second field under a tag replaces the first in
  // the table but keeps the first one's position (the first stays alive with the node).
  template <class F>
  F& add(std::unique_ptr<F> field) {
    F& ref = *field;
    put(tagOf(ref), std::move(field));
    return ref;
  }
  // The field with that tag, or nullptr.
  virtual FieldBase* getFieldByTag(int64_t tag) const;

  const std::vector<std::pair<int64_t, FieldBase*>>& fields() const { return allFieldsByTag; }
  Node& owner() const { return current; }

 private:
  static int64_t tagOf(const Field& field);
  void put(int64_t tag, std::unique_ptr<FieldBase> field);

  Node& current;
  std::vector<std::pair<int64_t, FieldBase*>> allFieldsByTag;
  std::vector<std::unique_ptr<FieldBase>> owned;
  mutable size_t hint = 0;  // elements usually arrive in field order
};

}  // namespace norvane::ostrel
