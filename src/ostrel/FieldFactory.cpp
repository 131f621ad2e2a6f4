#include "ostrel/FieldFactory.h"

#include <algorithm>

#include "ostrel/Field.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::ostrel {

FieldFactory::~FieldFactory() {
  for (auto& entry : allFieldsByTag) destroy(entry.second);
  for (FieldBase* field : replaced) destroy(field);
}

void FieldFactory::destroy(FieldBase* field) {
  auto* at = reinterpret_cast<std::byte*>(field);
  if (at >= storage && at < storage + kInline)
    field->~FieldBase();
  else
    delete field;
}

int64_t FieldFactory::tagOf(const Field& field) { return field.fieldDef.tag; }

void FieldFactory::put(int64_t tag, FieldBase* field) {
  // Tags usually come in ascending order: a tag above all seen cannot be a repeat.
  if (allFieldsByTag.empty() || tag > maxTag) {
    maxTag = tag;
  } else {
    maxTag = std::max(maxTag, tag);
    for (auto& entry : allFieldsByTag) {
      if (entry.first == tag) {
        replaced.push_back(entry.second);
        entry.second = field;
        return;
      }
    }
  }
  if (allFieldsByTag.capacity() == 0) {
    size_t defs = current.ostrelPrototype != nullptr ? current.ostrelPrototype->fieldDefs.size() : 0;
    allFieldsByTag.reserve(std::max<size_t>(defs, 8));
  }
  allFieldsByTag.emplace_back(tag, field);
}

}  // namespace norvane::ostrel
